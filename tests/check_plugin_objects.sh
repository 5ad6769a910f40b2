#!/usr/bin/env bash
# The 16-bit plug-in objects, linked together, may need nothing from outside
# but the host interface, and may carry no static constructors, unwind
# tables or exception data.
set -euo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
ld -m elf_i386 -r -o "$out" "$@"

allowed='^(_Z10host_printPKc|_Z10host_printPKcS0_|_Z11host_formatPcPKcs|_Z11host_formatPcPKcss|_Z14host_parse_intPKc|_Z17host_install_hooksPFssEt|_Z13host_poll_keyv|_Z16host_read_configjPKcPcs|_Z8kit_exitv|_Z20bios_store_keystrokehh)$'
undefined=$(nm -u "$out" | awk '{print $2}')
bad=$(printf '%s\n' "$undefined" | grep -vE "$allowed" || true)
if [ -n "$bad" ]; then
  echo "plug-in objects need symbols outside the host interface:"; echo "$bad"; exit 1
fi
sections=$(objdump -h "$out" | awk '{print $2}' | grep -E '^\.(init_array|ctors|eh_frame|gcc_except_table|tbss|tdata)' || true)
if [ -n "$sections" ]; then
  echo "plug-in objects carry sections a freestanding image cannot run:"; echo "$sections"; exit 1
fi
echo "plug-in objects need only: $(printf '%s ' $undefined)"
