# Prints what LBHOST's one 64K segment holds, from the link map: its code,
# data and stack up to stack_top, then room for the largest configuration
# pool and line buffer; what is left over is the headroom for more code.
#   cmake -DMAP=lbhost.map -P headroom.cmake
file(STRINGS "${MAP}" lines REGEX " stack_top = \\.")
string(REGEX MATCH "0x[0-9a-fA-F]+" top "${lines}")
math(EXPR top "${top}")
math(EXPR resident "${top} - 256")
math(EXPR headroom "65536 - ${top} - 32768 - 4096")
message(STATUS "LBHOST.COM: ${resident} bytes of code, data and stack behind its PSP; "
  "${headroom} bytes of its segment to spare beyond the largest configuration (32768-byte pool, 4096-byte line)")
