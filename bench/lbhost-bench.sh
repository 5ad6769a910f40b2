#!/usr/bin/env bash
# Prints what LBHOST.COM costs under DOSBox (headless, cycles=max): the
# start of an empty DOSBox session, and the time per run of a small menu and
# of the largest one (9 menus of 23 items: 446 configuration reads and a
# full paint), each from 20 runs in one session, less the empty session;
# then, for a caller on COM1 (LBHOST /C:1, a telnet client on DOSBox's
# nullmodem), the call to the end of the first paint for both menus, a
# move's round trip and the bytes per move (CALLS calls each, default 5);
# and the least free conventional memory a run of the small menu needs,
# found by leaving all but N paragraphs free behind HOLDMEM.COM (one
# session per N, N halved in on from both sides).
#   bash bench/lbhost-bench.sh [BUILD_DIR] [CALLS]
set -euo pipefail
build=$(realpath "${1:-build}")
dir=$(mktemp -d "${TMPDIR:-/tmp}/lbhost-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cp "$build/LBHOST.COM" "$dir/LBHOST.COM"
cp "$build/lightbar.exe" "$dir/LIGHTBAR.EXE"
cp "$build/tests/doshost/dos/HOLDMEM.COM" "$dir/HOLDMEM.COM"

printf 'foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=1\nmenux1=3\nmenuy1=2\nmenu1items=3\nmenu1_A=Open\nkey1_A=o\nmenu1_B=Save\nkey1_B=s\nmenu1_C=Quit\nkey1_C=q\n' > "$dir/SMALL.CFG"
{
  printf 'foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=9\n'
  for m in 1 2 3 4 5 6 7 8 9; do
    printf 'menux%d=%d\nmenuy%d=2\nmenu%ditems=23\n' $m $((9 * (m - 1) + 1)) $m $m
    for j in A B C D E F G H I J K L M N O P Q R S T U V W; do
      printf 'menu%d_%s=It %d%s\nkey%d_%s=%s\n' $m $j $m $j $m $j "$j"
    done
  done
} > "$dir/GRID.CFG"
printf '\033[B\r' > "$dir/DOWN.KEY"

session() {  # $1: batch lines; prints the wall time in seconds
  printf '%b' "$1" > "$dir/RUN.BAT"
  printf '[cpu]\ncycles=max\n[mixer]\nnosound=true\n[autoexec]\nmount c "%s"\nc:\nCALL RUN.BAT\nexit\n' "$dir" > "$dir/dosbox.conf"
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && HOME="$dir" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf dosbox.conf > /dev/null 2>&1)
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

runs() {  # $1: configuration
  local lines='@ECHO OFF\r\n'
  for i in $(seq 1 20); do
    lines+="LBHOST /S:OUT.SCR /K:DOWN.KEY LIGHTBAR.EXE $1 > OUT.TXT\r\n"
  done
  echo "$lines"
}

empty=$(session '@ECHO OFF\r\n')
small=$(session "$(runs SMALL.CFG)")
grid=$(session "$(runs GRID.CFG)")
awk -v e="$empty" -v s="$small" -v g="$grid" 'BEGIN {
  printf "DOSBox session start and exit:      %6.0f ms\n", e * 1000
  printf "LBHOST run, 1 menu of 3 items:      %6.1f ms\n", (s - e) * 1000 / 20
  printf "LBHOST run, 9 menus of 23 items:    %6.1f ms\n", (g - e) * 1000 / 20
}'
grep -q '^keystrokes: 00' "$dir/OUT.TXT" || echo "warning: the last run reported no keystrokes"
printf 'LBHOST.COM: %d bytes\n' "$(stat -c %s "$build/LBHOST.COM")"
# True when LBHOST ran configuration $2 with $1 (hex) paragraphs left free.
runs_in() {
  rm -f "$dir/OUT.TXT"
  session "@ECHO OFF\r\nHOLDMEM $1\r\nLBHOST /S:OUT.SCR /K:DOWN.KEY LIGHTBAR.EXE $2 > OUT.TXT\r\n" > /dev/null
  grep -q '^keystrokes: 00' "$dir/OUT.TXT" 2>/dev/null
}
least_memory() {  # $1: configuration, $2: what it is
  local low=256 high=8192 mid  # paragraphs: refused at low, runs at high
  if ! runs_in "$(printf %X $high)" "$1" || runs_in "$(printf %X $low)" "$1"; then
    echo "warning: the memory probe found no bound between $low and $high paragraphs for $1"
    return
  fi
  while ((high - low > 1)); do
    mid=$(((low + high) / 2))
    if runs_in "$(printf %X $mid)" "$1"; then high=$mid; else low=$mid; fi
  done
  printf 'Free memory LBHOST and the image need, %s: %6d bytes (%Xh paragraphs; goal 49152)\n' "$2" $((high * 16)) $high
}
least_memory SMALL.CFG "1 menu of 3 items"
least_memory GRID.CFG "9 menus of 23 items"
"$build/bench/doshost_caller_bench" "${2:-5}"
