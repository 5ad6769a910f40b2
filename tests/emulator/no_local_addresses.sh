#!/bin/sh
# Fails when compiled 16-bit plug-in code computes the address of a stack
# slot (lea from ESP or EBP into a register, or a copy of ESP or EBP into a
# register other than the frame pointer): such a pointer would be
# dereferenced through DS, which is not the stack segment.
status=0
for object in "$@"; do
  found=$(objdump -d -M i8086 "$object" |
    grep -E 'lea[lw]? +[-0-9a-fx]*\(%e?(sp|bp)[,)][^,]*,%e?(a|b|c|d)x|lea[lw]? +[-0-9a-fx]*\(%e?(sp|bp)[,)][^,]*,%e?(si|di)|mov[lw]? +%e?(sp|bp),%e?(ax|bx|cx|dx|si|di)')
  if [ -n "$found" ]; then
    echo "$object takes the address of a local:"
    echo "$found"
    status=1
  fi
done
[ $# -gt 0 ] || { echo "no objects given"; status=1; }
exit $status
