#!/usr/bin/env bash
# Doors through `lightbar serve` (door/): CALLERS telnet callers at once
# choose an item whose door writes a line and ends, and the round trip from
# the choice to the menu painted again is timed (median, p99); then one
# caller's door writes 64 MiB and the relay's CPU per MiB is taken.  The
# listener and its sessions on two cores, the callers on the others.
# Builds (Release) into build-bench/.  Not a test.
#
#   bash bench/door-bench.sh [CALLERS]     (default: 200)
set -euo pipefail
cd "$(dirname "$0")/.."
callers=${1:-200}
dir=build-bench

bash tools/setup.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target lightbar >/dev/null
g++ -std=c++17 -O2 -Wall -Wextra -I. bench/door_bench.cpp bench/bench_callers.cpp -o "$dir/door_bench"

work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
chmod 755 "$work"
printf 'menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\nmenu1_A = Open\nkey1_A = o\nmenu1_B = Quit\nkey1_B = q\n' >"$work/menu.cfg"
chmod 644 "$work/menu.cfg"
# What a caller is sent first: the opening negotiation and the first paint.
"$dir/lightbar" run "$work/menu.cfg" --screen "$work/paint" </dev/null >/dev/null 2>&1 || true
{ printf '\377\373\001\377\373\003\377\375\003\033[0m\033[2J\033[H\033[?25l'; cat "$work/paint"; } >"$work/wire"

cores=$(nproc)
serve=(); run=()
if [ "$cores" -ge 4 ] && command -v taskset >/dev/null; then
  serve=(taskset -c 0,1); run=(taskset -c 2-$((cores - 1)))
fi
user=()
[ "$(id -u)" -ne 0 ] || user=(--user nobody)

echo "lightbar door benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
start_listener() {  # PORT DOOR
  "${serve[@]}" "$dir/lightbar" serve "${user[@]}" --max-callers $((callers + 10)) \
    --max-per-address $((callers + 10)) --listen "127.0.0.1:$1" --on-choice "$2" "$work/menu.cfg" 2>>"$work/log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q "listening on 127.0.0.1:$1" "$work/log" 2>/dev/null && return; sleep 0.05; done
  echo "the listener on port $1 did not start:"; cat "$work/log"; exit 1
}
start_listener 7401 'echo door'
"${run[@]}" "$dir/door_bench" 7401 "$callers" "$work/wire" "${pids[0]}"
start_listener 7402 'head -c 67108864 /dev/zero'
"${run[@]}" "$dir/door_bench" 7402 0 "$work/wire" "${pids[1]}" 64
