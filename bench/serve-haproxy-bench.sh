#!/usr/bin/env bash
# Callers at once through HAProxy in front of three listeners, in network
# namespaces of the benchmark's own (tests/haproxy/topology.sh): half the
# callers from each of the two caller namespaces, round-robin over the
# backends; then the same after one backend is stopped.  Each backend runs
# `lightbar serve` with nine menus of 23 items, and every caller chooses
# "a"; SERVE_COMMAND replaces it (words, "WIRE" the file of the first
# paint, as for the listener's test server with --paint WIRE), and then only
# the first paint is checked, not the bytes after the key.  Prints, per run, the callers' figures from each caller namespace
# and how many calls the backends logged as chosen (a first burst of as many
# callers, before the figures, is not shown).  Not a test.  Needs root
# (network namespaces).
#
#   bash bench/serve-haproxy-bench.sh [CALLERS]     (default: 600)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nine_by_23.sh
source tests/haproxy/topology.sh
if [ -z "${LIGHTBAR_HAPROXY_INSIDE:-}" ]; then
    dir=build-bench
    bash tools/setup.sh
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir" -j8 --target lightbar listener_test_server >/dev/null
    g++ -std=c++17 -O2 -Wall -Wextra bench/serve_bench.cpp bench/bench_callers.cpp -o "$dir/serve_bench"
fi
enter_namespaces "$0" "$@"
dir=$PWD/build-bench
callers=${1:-600}
half=$((callers / 2))
make_topology

# The first paint, from a scripted run of nine menus of 23 items.
write_nine_by_23 "$work/menu.cfg"
"$dir/lightbar" run "$work/menu.cfg" --screen "$work/paint" </dev/null >/dev/null 2>&1 || true  # the first paint alone: no key comes
# The telnet opening, the caller's screen cleared, the paint.
{ printf "$SERVED_OPENING"; cat "$work/paint"; } >"$work/wire"
# What follows the key "a" to the end of the call: the menu's bytes, then
# the cursor shown below the lowest item (row 24).
printf a | "$dir/lightbar" run "$work/menu.cfg" --screen "$work/chosen" >/dev/null
{ tail -c +$(($(stat -c %s "$work/paint") + 1)) "$work/chosen"; printf "$SERVED_CLOSING"; } >"$work/after"
[ -z "${SERVE_COMMAND:-}" ] || : >"$work/after"
chmod 644 "$work"/*

user=()
[ "$(id -u)" -ne 0 ] || user=(--user nobody)
server=${SERVE_COMMAND:-$dir/lightbar serve}
server=${server//WIRE/$work/wire}
read -r -a server <<<"$server"
declare -A backend_pid
for b in back1 back2 back3; do
    ip netns exec "$b" "${server[@]}" --listen "${address[$b]}:2323" --proxy-from "${address[balancer]}/32" \
        --max-callers "$callers" --max-per-address "$callers" "${user[@]}" "$work/menu.cfg" 2>"$work/$b.log" &
    backend_pid[$b]=$!
    pids+=($!)
done
for b in back1 back2 back3; do
    wait_listening "$b" 2323 || { echo "$b does not listen"; cat "$work/$b.log"; exit 1; }
done
write_haproxy_config roundrobin
ip netns exec balancer haproxy -db -f "$work/haproxy.cfg" 2>"$work/haproxy.log" &
pids+=($!)
wait_listening balancer 23 || { echo "the balancer does not listen"; exit 1; }

chosen() { cat "$work"/back*.log | grep -c ': chosen "a"' || true; }

run() {
    local before
    before=$(chosen)
    ip netns exec call1 "$dir/serve_bench" --after "$work/after" "$work/wire" "$half" 1 --connect "${address[balancer]}:23" >"$work/call1.out" &
    local one=$!
    ip netns exec call2 "$dir/serve_bench" --after "$work/after" "$work/wire" "$half" 1 --connect "${address[balancer]}:23" >"$work/call2.out" &
    local two=$!
    wait "$one" || true
    wait "$two" || true
    for ns in call1 call2; do
        echo "-- from $ns (${address[$ns]})"
        cat "$work/$ns.out"
    done
    # The backends log each call as it ends; the last may come a moment later.
    for _ in $(seq 100); do
        [ $(($(chosen) - before)) -ge $((2 * half)) ] && break
        sleep 0.05
    done
    echo "calls logged as chosen by the backends: $(($(chosen) - before)) of $((2 * half))"
    for b in back1 back2 back3; do
        printf '  %s: %s\n' "$b" "$(grep -c ': chosen "a"' "$work/$b.log" || true)"
    done
}

echo "lightbar serve behind HAProxy, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
echo "first paint: $(stat -c %s "$work/wire") bytes with the opening negotiation; $((2 * half)) callers at once"
# As many callers once before the figures are taken: the first burst of a
# fresh set of namespaces and processes pays for growing the kernel's and the
# balancer's memory, which later bursts find ready.
for ns in call1 call2; do
    ip netns exec "$ns" "$dir/serve_bench" --after "$work/after" "$work/wire" "$half" 0 --connect "${address[balancer]}:23" >/dev/null ||
        echo "(a caller of the first burst from $ns was not served right)"
done
echo
echo "== three backends"
run
kill -TERM "${backend_pid[back3]}"
for _ in $(seq 200); do
    grep -q "menu_hosts/back3 is DOWN" "$work/haproxy.log" && break
    sleep 0.05
done
echo
echo "== back3 stopped (the balancer marked it down), two backends"
run
