#!/usr/bin/env bash
# SSH callers against `lightbar run --ssh`, started per connection by
# systemd-socket-activate --accept --inetd, on 2 cores.  Every caller (a
# libssh client, bench/ssh_bench.cpp) logs in with no password, asks for a
# terminal and a shell, and checks every byte of the first paint of nine
# menus of 23 items.  Prints, for 50 callers one after another and 200 at
# once: connect to the end of the first paint (median, p99); CPU per
# session (the sessions' user and system time, whole sessions: exchange,
# paint and exit); private memory per idle session (200 at once, at the
# menu).  Builds (Release) into build-bench/.  Not a test.
#
#   bash bench/ssh-bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nine_by_23.sh
dir=build-bench

bash tools/setup.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target lightbar >/dev/null
g++ -std=c++17 -O2 -Wall -Wextra bench/ssh_bench.cpp bench/bench_callers.cpp -o "$dir/ssh_bench" -lssh -pthread

work=$(mktemp -d)
listener=
trap '[ -z "$listener" ] || kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT
write_nine_by_23 "$work/menu.cfg"
"$dir/lightbar" run "$work/menu.cfg" --screen "$work/paint" </dev/null >/dev/null 2>&1 || true
{ printf "$SERVED_FRAME"; cat "$work/paint"; } >"$work/wire"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"

cores=$(nproc)
serve=(); callers=()
if [ "$cores" -ge 4 ] && command -v taskset >/dev/null; then
  serve=(taskset -c 0,1); callers=(taskset -c 2-$((cores - 1)))
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${serve[@]}" systemd-socket-activate --accept --inetd -l "127.0.0.1:$port" \
  "$PWD/$dir/lightbar" run --ssh --host-key "$work/host_key" "$work/menu.cfg" --result /dev/null \
  2>"$work/listener.log" &
listener=$!
for _ in $(seq 50); do grep -q Listening "$work/listener.log" && break; sleep 0.1; done

# The sessions' CPU time: theirs once the listener has reaped them.
session_ticks() { awk '{ print $16 + $17 }' "/proc/$listener/stat"; }
tick=$(getconf CLK_TCK)

echo "lightbar run --ssh benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
echo "first paint: $(stat -c %s "$work/wire") bytes with the cleared screen; sessions on ${serve[*]:-all cores}"
echo
echo "== 50 callers one after another"
before=$(session_ticks)
"${callers[@]}" "$dir/ssh_bench" "$port" 50 serial "$work/wire" || true
sleep 1  # the last sessions' ends reaped
after=$(session_ticks)
awk -v t=$((after - before)) -v hz="$tick" 'BEGIN { printf "CPU per session (whole sessions, %d ms ticks): %.2f ms\n", 1000 / hz, t * 1000 / hz / 50 }'

echo
echo "== 200 callers at once"
coproc CALLERS { "${callers[@]}" "$dir/ssh_bench" "$port" 200 together "$work/wire"; }
read -r line <&"${CALLERS[0]}"; echo "$line"
read -r line <&"${CALLERS[0]}"  # "idle"
total=0; n=0
for pid in $(pgrep -P "$listener"); do
  kib=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
  total=$((total + kib)); n=$((n + 1))
done
awk -v t="$total" -v n="$n" 'BEGIN { if (n) printf "private memory per idle session: %.3f MiB (mean of %d)\n", t / n / 1024, n }'
echo >&"${CALLERS[1]}"
wait "$CALLERS_PID" || true
