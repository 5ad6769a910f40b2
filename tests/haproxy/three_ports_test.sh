#!/usr/bin/env bash
# One `lightbar serve` answering telnet, SSH and browsers on three ports of
# its own, behind HAProxy in TCP mode with send-proxy-v2 to all three and
# TLS for the web ended at HAProxy, as contrib/haproxy/lightbar-serve-three-ports.cfg
# sets it up; the namespaces (one backend, the balancer, two callers) are
# topology.sh's.
#
# From the callers' namespaces: a telnet caller chooses "a"; an SSH caller
# (OpenSSH's client on a forced terminal, the host key known beforehand)
# presses Down and Enter; a browser's two connections over TLS, made by
# wss_caller.mjs, fetch the page and then press Down and Enter on the
# WebSocket.  The SSH caller and the WebSocket get the same bytes, the menu
# and its end, and the WebSocket its close.  The backend's whole log names
# each call by the caller's own address and port (from the PROXY header),
# the balancer's checks only by their count; the result files are the
# three choices' (the page keeps none).
#
#   three_ports_test.sh LIGHTBAR HAPROXY NODE
#
# Exits 77 (skipped) with one line when the machine does not allow network
# namespaces.  LIGHTBAR_HAPROXY_SHOW=1 prints the logs at the end.
set -euo pipefail

source "$(dirname "$0")/topology.sh"
enter_namespaces "$0" "$@"

lightbar=$1
haproxy=$2
node=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in "$node" ssh ssh-keygen openssl; do
    command -v "$tool" >/dev/null || { echo "FAILED: ${tool:-node} is not installed (tools/setup.sh installs it)" >&2; exit 1; }
done

make_topology back1 balancer call1 call2
balancer=${address[balancer]}

fail() {
    {
        echo "FAILED: $*"
        echo "--- the backend's log"
        cat "$work/back1.log" 2>/dev/null || true
        echo "--- the balancer's log"
        cat "$work/haproxy.log" 2>/dev/null || true
    } >&2
    exit 1
}

# --- The backend and the balancer ----------------------------------------------------
make_menu "$lightbar"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
echo "[$balancer]:2222 $(cut -d' ' -f1,2 "$work/host_key.pub")" >"$work/known_hosts"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "/CN=$balancer" \
    -addext "subjectAltName=IP:$balancer" -keyout "$work/tls.key" -out "$work/tls.crt" 2>"$work/openssl.said" ||
    fail "no certificate: $(cat "$work/openssl.said")"
cat "$work/tls.crt" "$work/tls.key" >"$work/tls.pem"
mkdir -m 777 "$work/results"
user=()
[ "$(id -u)" -ne 0 ] || user=(--user nobody)
back=${address[back1]}
ip netns exec back1 "$lightbar" serve --listen "$back:2323" --listen-ssh "$back:2222" --listen-web "$back:8023" \
    --host-key "$work/host_key" --proxy-from "$balancer/32" --result-dir "$work/results" "${user[@]}" \
    "$work/menu.cfg" 2>"$work/back1.log" &
backend_pid=$!
pids+=($!)
wait_for_line "$work/back1.log" "listening on $back:8023 (web)"
expected_log="lightbar: listening on $back:2323
lightbar: listening on $back:2222 (SSH)
lightbar: listening on $back:8023 (web)"

# The shipped configuration, with this test's addresses, certificate and
# faster checks, and HAProxy's log on standard error (a change that no longer
# applies fails the test).
changes=(
    "s/^    bind 192\.0\.2\.10:\([0-9]*\)/    bind $balancer:\1/"
    "s# ssl crt /etc/haproxy/lightbar\.pem\$# ssl crt $work/tls.pem#"
    "s/ inter 2s fall 2 rise 2 / inter 200ms fall 1 rise 1 /"
    "s/^    server menu1 10\.0\.0\.11:/    server menu1 $back:/"
    "s/^global\$/global\n    log stderr format raw local0/"
    "s/^defaults\$/defaults\n    log global\n    option log-health-checks/"
)
cp "$here/../../contrib/haproxy/lightbar-serve-three-ports.cfg" "$work/haproxy.cfg"
for change in "${changes[@]}"; do
    cp "$work/haproxy.cfg" "$work/haproxy.before"
    sed -i "$change" "$work/haproxy.cfg"
    cmp -s "$work/haproxy.cfg" "$work/haproxy.before" && fail "the shipped configuration has nothing that \"$change\" changes"
done
ip netns exec balancer "$haproxy" -db -f "$work/haproxy.cfg" 2>"$work/haproxy.log" &
balancer_pid=$!
pids+=($!)
for port in 23 2222 443; do
    wait_listening balancer "$port" || fail "the balancer does not listen on $port"
done

# What the SSH caller and the WebSocket get: the telnet caller's first bytes
# without the telnet opening, then the bar moved to "Bye" and the menu's end
# (colours reset, cursor shown, below the menu).
tail -c +10 "$work/first" >"$work/paint.plain"
paint_size=$(stat -c %s "$work/paint.plain")
{
    cat "$work/paint.plain"
    printf '\033[2;3H\033[0;37m\033[40mAnswer\033[3;3H\033[1;37m\033[44mBye\033[40m\033[0;30m\033[40m'
    printf '\033[0m\033[?25h\033[3;1H\r\n'
} >"$work/down_enter"

# Each call's line, as it is to be logged; the call has ended when it is.
# NODE: its line (N: 1 or 2, for the WebSocket, which may come while the
# page's call, on line 1, is still ending).
expect_call() {
    local caller=$1 port=$2 ending=$3 node=${4:-1}
    wait_for_line "$work/back1.log" "port $port node"
    expected_log+=$'\n'"lightbar: ${address[$caller]} port $port node $node: $ending, T s"
}

# --- The telnet caller ----------------------------------------------------------------
start_caller call1 telnet "$balancer" 23
telnet_port=$(expect_paint telnet)
release telnet
expect_call call1 "$telnet_port" 'chosen "a"'

# --- The SSH caller: its keys through a FIFO, once the menu is there ----------------
mkfifo "$work/ssh.keys"
exec 7<>"$work/ssh.keys"
ip netns exec call2 ssh -tt -p 2222 -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes \
    -o UserKnownHostsFile="$work/known_hosts" -o GlobalKnownHostsFile=/dev/null -o EscapeChar=none \
    -o LogLevel=ERROR guest@"$balancer" <"$work/ssh.keys" >"$work/ssh.bytes" 2>"$work/ssh.said" &
ssh_pid=$!
pids+=($!)
for _ in $(seq 200); do
    [ "$(stat -c %s "$work/ssh.bytes")" -lt "$paint_size" ] || break
    sleep 0.05
done
head -c "$paint_size" "$work/ssh.bytes" | cmp -s - "$work/paint.plain" ||
    fail "the SSH caller did not get the menu: $(od -c "$work/ssh.bytes" | head -5) $(cat "$work/ssh.said")"
ssh_port=$(ip netns exec call2 ss -Htn state established "( dport = :2222 )" | awk '{ split($3, a, ":"); print a[2] }')
[ -n "$ssh_port" ] || fail "the SSH caller's connection is not to be seen"
printf '\033[B\r' >&7
ssh_status=0
timeout 10 tail --pid="$ssh_pid" -f /dev/null || fail "the SSH caller did not end"
wait "$ssh_pid" || ssh_status=$?
exec 7>&-
[ "$ssh_status" -eq 0 ] || fail "ssh ended with status $ssh_status: $(cat "$work/ssh.said")"
[ ! -s "$work/ssh.said" ] || fail "ssh said: $(cat "$work/ssh.said")"
cmp -s "$work/ssh.bytes" "$work/down_enter" || fail "the SSH caller got: $(od -c "$work/ssh.bytes")"
expect_call call2 "$ssh_port" 'chosen "b"'

# --- The browser: the page, then the menu over wss:// ---------------------------------
said=$(ip netns exec call1 timeout 30 "$node" "$here/wss_caller.mjs" "$balancer" 443 "$work/tls.crt" "$paint_size" \
       "$work/web" 2>&1) || fail "the browser's connections failed: $said"
[ "$said" = "closed 1000" ] || fail "the WebSocket ended with \"$said\", not its normal close"
printf '%s\n' 'HTTP/1.1 200 OK' 'Content-Type: text/html; charset=utf-8' '<!DOCTYPE html>' |
    cmp -s - "$work/web.page" || fail "the page came as: $(cat "$work/web.page")"
cmp -s "$work/web.bytes" "$work/down_enter" || fail "the WebSocket got: $(od -c "$work/web.bytes")"
{ read -r page_port; read -r socket_port; } <"$work/web.ports"
expect_call call1 "$page_port" 'hung up (page only)'
expect_call call1 "$socket_port" 'chosen "b"' N

# --- The whole log, once the listener has stopped -------------------------------------
# The balancer first, so that no check of its is on its way when the
# listener stops (one waiting for its header then would be refused).
kill -TERM "$balancer_pid"
timeout 10 tail --pid="$balancer_pid" -f /dev/null || fail "the balancer did not end after SIGTERM"
kill -TERM "$backend_pid"
timeout 10 tail --pid="$backend_pid" -f /dev/null || fail "the backend did not end after SIGTERM"
wait "$backend_pid" || fail "the backend ended with status $?"
expected_log+=$'\n'"lightbar: N health checks from balancers (PROXY LOCAL), not logged one by one"
expected_log+=$'\n'"lightbar: stopped listening, 0 callers on"
actual=$(sed -E -e 's/, [0-9]+\.[0-9]{3} s$/, T s/; s/^lightbar: [0-9]+ health checks /lightbar: N health checks /' \
             -e "s/ port $socket_port node [12]: / port $socket_port node N: /" "$work/back1.log")
[ "$actual" = "$expected_log" ] || fail "the backend's log differs: expected"$'\n'"$expected_log"

# The result files, by line, address and port (their time stripped), and
# what each holds.
results=$(cd "$work/results" && for f in *; do echo "${f#*Z-}: $(cat "$f")"; done |
          sed -E "s/^node[12]-(.*-$socket_port:)/nodeN-\1/" | sort)
expected_results=$(sort <<END
node1-${address[call1]}-$telnet_port: a
node1-${address[call2]}-$ssh_port: b
nodeN-${address[call1]}-$socket_port: b
END
)
[ "$results" = "$expected_results" ] || fail "the result files are"$'\n'"$results"$'\n'"not"$'\n'"$expected_results"
for f in "$work"/*.log; do [ -z "${LIGHTBAR_HAPROXY_SHOW:-}" ] || { echo "--- $f"; cat "$f"; }; done
echo "passed: telnet, SSH and wss:// callers through the balancer, each logged under its own address"
