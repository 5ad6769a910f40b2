# The namespaces of the balancer's test and benchmark, sourced by both: three
# backends, one balancer and two callers, joined by veth pairs to a bridge
# of their own inside `unshare --net --mount`, with a private tmpfs on
# /run/netns, so that nothing outlives the script or touches the machine's
# own network.  Addresses from the benchmarking range 198.18.0.0/15.
#
#   source topology.sh; enter_namespaces "$0" "$@"; make_topology
#
# Processes started afterwards go into `pids`; every one is ended by its PID
# when the script exits, and $work (a scratch directory) is removed.

# Runs the script again inside a network and mount namespace of its own,
# or exits 77 (skipped) with one line when the machine allows none.
enter_namespaces() {
    if [ -z "${LIGHTBAR_HAPROXY_INSIDE:-}" ]; then
        if ! unshare --net --mount true 2>/dev/null; then
            echo "skipped: this machine does not allow network namespaces (unshare --net --mount)"
            exit 77
        fi
        exec unshare --net --mount -- env LIGHTBAR_HAPROXY_INSIDE=1 bash "$@"
    fi
}

declare -A address=([back1]=198.18.0.11 [back2]=198.18.0.12 [back3]=198.18.0.13
                    [balancer]=198.18.0.2 [call1]=198.18.0.101 [call2]=198.18.0.102)
pids=()

end_processes() {
    local pid
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

make_topology() {
    mount --make-rprivate /
    if [ -d /run/netns ]; then
        mount -t tmpfs -o mode=755 lightbar-netns /run/netns
    else
        mount -t tmpfs -o mode=755 lightbar-run /run
        mkdir /run/netns
        mount -t tmpfs -o mode=755 lightbar-netns /run/netns
    fi
    work=$(mktemp -d)
    chmod 755 "$work"
    trap end_processes EXIT
    if ! ip link add lbbr type bridge 2>/dev/null; then
        echo "skipped: no bridge can be made in a network namespace here"
        exit 77
    fi
    ip link set lo up
    ip link set lbbr up
    local ns
    for ns in back1 back2 back3 balancer call1 call2; do
        ip netns add "$ns"
        ip link add "v-$ns" type veth peer name eth0 netns "$ns"
        ip link set "v-$ns" master lbbr up
        ip -n "$ns" addr add "${address[$ns]}/24" dev eth0
        ip -n "$ns" link set eth0 up
        ip -n "$ns" link set lo up
    done
    ulimit -n "$(ulimit -Hn)"  # for the callers
}

# Writes $work/haproxy.cfg from contrib/haproxy/lightbar-serve.cfg: TCP
# mode, send-proxy-v2 to the three backends on port 2323 with health
# checks, balanced by BALANCE ("source", ...).
write_haproxy_config() {
    # The shipped configuration, with this test's addresses and each of
    # these changes made (a change that no longer applies fails the test):
    # the balancing by source address, so that a caller's sessions land on
    # one machine; checks every 200 ms, down after one failure; the checks
    # logged to standard error.
    local shipped
    shipped="$(dirname "${BASH_SOURCE[0]}")/../../contrib/haproxy/lightbar-serve.cfg"
    local -a changes=(
        "s/^    bind 192\.0\.2\.10:23\$/    bind ${address[balancer]}:23/"
        "s/^    balance leastconn\$/    balance $1\n    hash-type consistent/"
        "s/ inter 2s fall 2 rise 2 / inter 200ms fall 1 rise 1 /"
        "s/^    server menu1 10\.0\.0\.11:2323\$/    server back1 ${address[back1]}:2323/"
        "s/^    server menu2 10\.0\.0\.12:2323\$/    server back2 ${address[back2]}:2323/"
        "s/^    server menu3 10\.0\.0\.13:2323\$/    server back3 ${address[back3]}:2323/"
        "s/^global\$/global\n    log stderr format raw local0/"
        "s/^defaults\$/defaults\n    log global\n    option log-health-checks/"
    )
    cp "$shipped" "$work/haproxy.cfg"
    local change
    for change in "${changes[@]}"; do
        cp "$work/haproxy.cfg" "$work/haproxy.before"
        sed -i "$change" "$work/haproxy.cfg"
        if cmp -s "$work/haproxy.cfg" "$work/haproxy.before"; then
            echo "FAILED: contrib/haproxy/lightbar-serve.cfg has nothing that \"$change\" changes" >&2
            exit 1
        fi
    done
}

# True once something in namespace NS listens on TCP PORT (at most 10 s).
wait_listening() {
    local ns=$1 port=$2
    for _ in $(seq 200); do
        [ -z "$(ip netns exec "$ns" ss -Hltn "sport = :$port")" ] || return 0
        sleep 0.05
    done
    return 1
}
