#!/usr/bin/env bash
# Builds lightbar (Release) into build-bench/ and prints the figures of
# `lightbar run`: idle CPU share, lone-ESC hand-back time, split-arrow
# decoding, the time to the end of the first paint, that paint's own cost
# on a terminal against dialog's, and the instructions of a scripted run.
# Not a test.
#
#   bash bench/run-bench.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
dir=build-bench

bash tools/setup.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target lightbar >/dev/null
g++ -std=c++17 -O2 -Wall -Wextra -I. bench/bench_run.cpp tests/support/child_process.cpp \
    -lutil -o "$dir/bench_run"

# Wake-ups per second of an idle run next to its CPU share.
idle_wakeups() {
  g++ -std=c++17 -O2 -Wall -Wextra -I. bench/idle_wakeups.cpp tests/support/child_process.cpp \
      -lutil -o "$dir/idle_wakeups"
  "$dir/idle_wakeups" "$PWD/$dir/lightbar" examples/menu.cfg "Find and replace" 5
}

# Installs a Debian package the benchmark needs and the tests do not.
bench_tool() {
  command -v "$1" >/dev/null && return
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$2" >/dev/null
}

# The first paint of 9 x 23 on a terminal against dialog's menu of 207
# items, with a trivial program on the same terminal as the floor, in one
# interleaved run: the own cost of each is its time less the floor's.
paint_against_dialog() {
  bench_tool dialog dialog
  TERM=xterm "$dir/bench_run" "$PWD/$dir/lightbar" "$work" --paint-only "$((runs < 50 ? 50 : runs))" \
      "$(command -v dialog)"
}

# Instructions of a scripted 9 x 23 run that ends with Enter: a figure that
# holds on a noisy machine where times do not.  Counted by callgrind, and
# by perf where the machine lets it count.
instruction_counts() {
  bench_tool valgrind valgrind
  local config="$work/full.cfg"  # written by paint_against_dialog
  local counted
  counted=$(printf '\r' | valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      "$dir/lightbar" run "$config" --screen /dev/null 2>&1 >/dev/null | sed -n 's/.*Collected : *//p')
  echo "instructions of a scripted 9 x 23 run with Enter (callgrind): $counted"
  if perf stat -x, -e instructions:u true 2>&1 >/dev/null | grep -q '^[0-9]'; then
    counted=$(printf '\r' | perf stat -x, -e instructions:u "$dir/lightbar" run "$config" --screen /dev/null \
        2>&1 >/dev/null | cut -d, -f1)
    echo "instructions of a scripted 9 x 23 run with Enter (perf, user space): $counted"
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "lightbar run benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
"$dir/bench_run" "$PWD/$dir/lightbar" "$work" "$runs"
idle_wakeups
paint_against_dialog
instruction_counts
