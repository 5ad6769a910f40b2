#!/usr/bin/env bash
# Scale-out behind HAProxy, on one machine: three backend listeners, one
# balancer and two caller namespaces (topology.sh), joined by veth pairs to
# a bridge of the test's own, all inside `unshare --net --mount` with a
# private tmpfs on /run/netns, so that nothing outlives the test or touches
# the machine's own network.  Addresses come from the benchmarking range
# 198.18.0.0/15.
#
# The balancer (TCP mode, send-proxy-v2, tcp-check health checks) hands
# callers to the backends by their source address.  The test shows:
#   - callers through the balancer served, each backend seeing the caller's
#     own address (from the PROXY header), the balancer's checks not logged;
#   - the per-address limit on the real callers' addresses: the fifth
#     caller from one address is told the lines are busy while a caller from
#     the other address is served;
#   - a backend stopped mid-run (SIGTERM): its callers finish, the balancer
#     marks it down, and new callers are served by the others;
#   - a PROXY header sent by a caller (not in --proxy-from) refused.
# Every backend's whole log is compared at the end.
#
#   haproxy_test.sh LIGHTBAR [HAPROXY]
#
# The backends are `LIGHTBAR serve` with a menu whose hotkey "a" each
# caller chooses.  SERVE_COMMAND, when set, replaces "LIGHTBAR serve" as the
# listener (words; the test adds --listen, --proxy-from, --max-per-address,
# --user and the configuration).  Exits 77 (skipped) with one line when the machine does
# not allow network namespaces.
set -euo pipefail

source "$(dirname "$0")/topology.sh"
enter_namespaces "$0" "$@"

lightbar=$1
server=${SERVE_COMMAND:-$lightbar serve}
haproxy=${2:-haproxy}
read -r -a server <<<"$server"

make_topology

fail() {
    {
        echo "FAILED: $*"
        for b in back1 back2 back3; do
            echo "--- $b's log"
            cat "$work/$b.log"
        done
        echo "--- the balancer's log"
        cat "$work/haproxy.log"
    } >&2
    exit 1
}

# --- The backends and the balancer ------------------------------------------------
make_menu "$lightbar"
user=()
[ "$(id -u)" -ne 0 ] || user=(--user nobody)
declare -A backend_pid expected_log
for b in back1 back2 back3; do
    ip netns exec "$b" "${server[@]}" --listen "${address[$b]}:2323" --proxy-from 198.18.0.2/32 \
        --max-per-address 4 "${user[@]}" "$work/menu.cfg" 2>"$work/$b.log" &
    backend_pid[$b]=$!
    pids+=($!)
    expected_log[$b]="lightbar: listening on ${address[$b]}:2323"
done
for b in back1 back2 back3; do
    wait_for_line "$work/$b.log" "listening on"
done

write_haproxy_config source
ip netns exec balancer "$haproxy" -db -f "$work/haproxy.cfg" 2>"$work/haproxy.log" &
pids+=($!)
wait_listening balancer 23 || fail "the balancer does not listen"

# --- Callers ------------------------------------------------------------------------
# The backend whose log names PEER PORT, and that line's expected form.
served_by() {
    local peer=$1 port=$2 b
    for b in back1 back2 back3; do
        if grep -q "lightbar: $peer port $port node" "$work/$b.log"; then
            echo "$b"
            return 0
        fi
    done
    echo none
}

# A whole call through the balancer from NS: paint, key, end.  Records the
# backend's expected line; the backend is left in $served.
call_through() {
    local ns=$1 name=$2 port b node
    start_caller "$ns" "$name" 198.18.0.2 23
    port=$(expect_paint "$name")
    release "$name"
    local line="lightbar: ${address[$ns]} port $port node"
    for _ in $(seq 200); do
        b=$(served_by "${address[$ns]}" "$port")
        [ "$b" = none ] || break
        sleep 0.05
    done
    [ "$b" != none ] || fail "$name (port $port) was logged by no backend"
    node=$(sed -n "s/^lightbar: ${address[$ns]} port $port node \([0-9]*\):.*/\1/p" "$work/$b.log")
    expected_log[$b]+=$'\n'"$line $node: chosen \"a\", T s"
    served=$b
}

# Callers through the balancer, from both addresses.
for k in 1 2 3; do
    call_through call1 "a$k"
    [ $k -eq 1 ] || [ "$served" = "$home1" ] || fail "call1's callers went to $home1 and $served"
    home1=$served
    call_through call2 "b$k"
    [ $k -eq 1 ] || [ "$served" = "$home2" ] || fail "call2's callers went to $home2 and $served"
    home2=$served
done
echo "callers from ${address[call1]} are served by $home1, from ${address[call2]} by $home2"

# The limit per address: four callers from call1 on, a fifth is busy, and a
# caller from call2 is served meanwhile.
for k in 1 2 3 4; do
    start_caller call1 "hold$k" 198.18.0.2 23
done
declare -A hold_port
for k in 1 2 3 4; do
    hold_port[$k]=$(expect_paint "hold$k")
done
start_caller call1 fifth 198.18.0.2 23
first_bytes fifth >/dev/null
printf 'all lines are busy\r\n' | cmp -s - "$work/fifth.first" || fail "the fifth caller got \"$(first_bytes fifth)\""
fifth_port=$(grep -o "lightbar: ${address[call1]} port [0-9]* node -: busy (limit of 4 per address)" \
             "$work/$home1.log" | sed 's/.* port \([0-9]*\) .*/\1/')
[ -n "$fifth_port" ] || fail "the fifth caller's refusal is not in $home1's log"
expected_log[$home1]+=$'\n'"lightbar: ${address[call1]} port $fifth_port node -: busy (limit of 4 per address), T s"
release fifth
call_through call2 other
[ "$served" = "$home2" ] || fail "call2's caller went to $served, not $home2"

# A backend stopped mid-run: the four callers on it finish, the balancer
# marks it down, and new callers from the same address go to the others.
kill -TERM "${backend_pid[$home1]}"
wait_for_line "$work/$home1.log" "stopped listening, 4 callers on"
expected_log[$home1]+=$'\n'"lightbar: N health checks from balancers (PROXY LOCAL), not logged one by one"
expected_log[$home1]+=$'\n'"lightbar: stopped listening, 4 callers on"
wait_for_line "$work/haproxy.log" "menu_hosts/$home1 is DOWN"
for k in 1 2 3 4; do
    release "hold$k"
    for _ in $(seq 200); do
        grep -q "port ${hold_port[$k]} node" "$work/$home1.log" && break
        sleep 0.05
    done
    node=$(sed -n "s/^lightbar: ${address[call1]} port ${hold_port[$k]} node \([0-9]*\):.*/\1/p" "$work/$home1.log")
    expected_log[$home1]+=$'\n'"lightbar: ${address[call1]} port ${hold_port[$k]} node $node: chosen \"a\", T s"
done
timeout 10 tail --pid="${backend_pid[$home1]}" -f /dev/null || fail "$home1 did not end after its calls"
wait "${backend_pid[$home1]}" || fail "$home1 ended with status $?"
for k in 4 5 6; do
    call_through call1 "after$k"
    [ "$served" != "$home1" ] || fail "a caller after the stop went to the stopped $home1"
done
echo "after $home1 stopped, callers from ${address[call1]} are served by $served"

# A PROXY header from a caller, straight to a backend: refused.  The
# backend is held still while the caller connects and sends, so that the
# header is there when the session looks.
target=back1
[ "$target" != "$home1" ] || target=back2
kill -STOP "${backend_pid[$target]}"
start_caller call1 spoof "${address[$target]}" 2323 'PROXY TCP4 203.0.113.9 198.18.0.2 1234 23\r\n'
for _ in $(seq 200); do
    [ -e "$work/spoof.port" ] && break
    sleep 0.05
done
spoof_port=$(cat "$work/spoof.port")
kill -CONT "${backend_pid[$target]}"
[ "$(first_bytes spoof)" = closed ] || fail "the spoofing caller got \"$(first_bytes spoof)\""
release spoof
wait_for_line "$work/$target.log" "port $spoof_port node"
node=$(sed -n "s/^lightbar: ${address[call1]} port $spoof_port node \([0-9]*\):.*/\1/p" "$work/$target.log")
expected_log[$target]+=$'\n'"lightbar: ${address[call1]} port $spoof_port node $node: refused (a PROXY header from an address not allowed to send one), T s"

# Every backend's whole log: no line more, none less (the balancer's
# checks, with their LOCAL headers, leave only their count, written when a
# listener stops or a minute after the first).
for b in back1 back2 back3; do
    actual=$(sed -E 's/, [0-9]+\.[0-9]{3} s$/, T s/; s/^lightbar: [0-9]+ health checks /lightbar: N health checks /' \
             "$work/$b.log")
    [ "$actual" = "${expected_log[$b]}" ] ||
        fail "$b's log differs: expected"$'\n'"${expected_log[$b]}"
done
for f in "$work"/*.log; do [ -z "${LIGHTBAR_HAPROXY_SHOW:-}" ] || { echo "--- $f"; cat "$f"; }; done
echo "passed: served through the balancer, the per-address limit on the callers' addresses, a backend stopped, a caller's PROXY header refused"
