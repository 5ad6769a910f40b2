#!/usr/bin/env bash
# Builds lightbar (Release) into build-bench/ and prints the figures of
# `lightbar run`: idle CPU share, lone-ESC hand-back time, split-arrow
# decoding and the time to the end of the first paint.  Not a test.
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "lightbar run benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
"$dir/bench_run" "$PWD/$dir/lightbar" "$work" "$runs"
idle_wakeups
