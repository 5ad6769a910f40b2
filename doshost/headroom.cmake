# Prints what LBHOST's one 64K segment holds, from the link map: its code,
# data and stack up to stack_top, then what the segment has beside the
# largest configuration pool, for the line buffer: what is over 1024 bytes
# is the headroom for more code.
#   cmake -DMAP=lbhost.map -P headroom.cmake
file(STRINGS "${MAP}" lines REGEX " stack_top = \\.")
string(REGEX MATCH "0x[0-9a-fA-F]+" top "${lines}")
math(EXPR top "${top}")
math(EXPR resident "${top} - 256")
math(EXPR headroom "65536 - ${top} - 32768")
message(STATUS "LBHOST.COM: ${resident} bytes of code, data and stack behind its PSP; "
  "${headroom} bytes of its segment beside the configuration's largest pool (32768 bytes) for its longest line (1024 at least, 4096 at most)")
