# The namespaces of the balancer's test and benchmark, sourced by both: three
# backends, one balancer and two callers, joined by veth pairs to a bridge
# of their own inside `unshare --net --mount`, with a private tmpfs on
# /run/netns, so that nothing outlives the script or touches the machine's
# own network.  Addresses from the benchmarking range 198.18.0.0/15.
#
#   source topology.sh; enter_namespaces "$0" "$@"; make_topology [NS...]
#
# Processes started afterwards go into `pids`; every one is ended by its PID
# when the script exits, and $work (a scratch directory) is removed.  The
# tests' telnet callers and their menu are at the end.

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

# Makes the namespaces NS (of those in `address`; all of them by default).
make_topology() {
    local -a namespaces=("$@")
    [ ${#namespaces[@]} -gt 0 ] || namespaces=(back1 back2 back3 balancer call1 call2)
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
    for ns in "${namespaces[@]}"; do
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

# --- The callers' menu and telnet callers, for the tests (which define
# fail: it ends the test with its logs).

# Writes the callers' menu, $work/menu.cfg (two items, hotkeys "a" and "b"),
# and $work/first, what a telnet caller is sent first; sets first_size to
# its size.  LIGHTBAR is the program.
make_menu() {
    printf '%s\n' 'foretag = 15' 'backtag = 1' 'foreuntag = 7' 'backuntag = 0' 'menus = 1' 'menux1 = 3' \
        'menuy1 = 2' 'menu1items = 2' 'menu1_A = Answer' 'key1_A = a' 'menu1_B = Bye' 'key1_B = b' >"$work/menu.cfg"
    chmod 644 "$work/menu.cfg"
    # What every telnet caller is sent first: the telnet opening (the server echoes,
    # go-ahead suppressed both ways), the caller's screen cleared (attributes
    # reset, cursor home and hidden), then the first paint of a scripted run.
    "$1" run "$work/menu.cfg" --screen "$work/paint" </dev/null >/dev/null || true
    { printf '\377\373\001\377\373\003\377\375\003\033[0m\033[?1l\033>\033[2J\033[H\033[?25l'; cat "$work/paint"; } >"$work/first"
    first_size=$(stat -c %s "$work/first")
}

# Waits (at most 10 s) until FILE has a line matching PATTERN.
wait_for_line() {
    local file=$1 pattern=$2
    for _ in $(seq 200); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    fail "no line \"$pattern\" in $file"
}

# A caller in namespace NS, in the background: connects to HOST:PORT,
# sends SEND first (may be empty), then writes its own port to
# $work/NAME.port (from its socket's line in /proc/net/tcp), writes the first SIZE
# bytes it receives (fewer when the connection closes first; "closed" when
# nothing came) to $work/NAME.first, then waits for a line on its FIFO
# $work/NAME.go, sends "a" and reads to the end.
start_caller() {
    local ns=$1 name=$2 host=$3 port=$4 send=${5:-}
    mkfifo "$work/$name.go"
    ip netns exec "$ns" bash -c '
        exec 3<>"/dev/tcp/$1/$2" || { echo "no connection" >"$4.first"; exit 1; }
        [ -z "$3" ] || printf "$3" >&3
        inode=$(readlink "/proc/$BASHPID/fd/3"); inode=${inode#socket:[}; inode=${inode%]}
        local_port=$(awk -v inode="$inode" '"'"'$10 == inode { split($2, a, ":"); print a[2]; exit }'"'"' /proc/net/tcp)
        echo $((16#$local_port)) >"$4.port.part"
        mv "$4.port.part" "$4.port"
        timeout 10 head -c "$5" <&3 >"$4.first.part" 2>/dev/null || true
        [ -s "$4.first.part" ] || echo closed >"$4.first.part"
        mv "$4.first.part" "$4.first"
        exec 4<>"$4.go"
        read -r -t 20 _ <&4 || true
        printf a >&3 2>/dev/null || true
        cat <&3 >"$4.rest" 2>/dev/null || true
    ' caller "$host" "$port" "$send" "$work/$name" "$first_size" &
    caller_pid[$name]=$!
    pids+=($!)
}
declare -A caller_pid

# What NAME received first, once it has it (the bytes up to a paint's size).
first_bytes() {
    local name=$1
    for _ in $(seq 200); do
        [ -e "$work/$1.first" ] && { cat "$work/$1.first"; return 0; }
        sleep 0.05
    done
    echo "nothing within 10 s"
}

# Lets NAME send its key and waits for it to finish.
release() {
    echo go >"$work/$1.go"
    wait "${caller_pid[$1]}" || true
}

# Expects NAME to have received the first paint; echoes NAME's own port.
expect_paint() {
    local name=$1
    first_bytes "$name" >/dev/null
    cmp -s "$work/first" "$work/$name.first" || fail "$name did not get the first paint: $(od -c "$work/$name.first" | head -5)"
    cat "$work/$name.port"
}
