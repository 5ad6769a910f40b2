#!/usr/bin/env bash
# SSH callers against `lightbar run --ssh`, started per connection by
# systemd-socket-activate --accept --inetd, and against `lightbar serve
# --listen-ssh`, on 2 cores.  Every caller (a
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
# Run as root, `lightbar serve` becomes nobody, who reads the menu.
as_user=()
if [ "$(id -u)" = 0 ]; then as_user=(--user nobody); chmod 755 "$work"; chmod 644 "$work/menu.cfg"; fi
tick=$(getconf CLK_TCK)

echo "lightbar SSH benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
echo "first paint: $(stat -c %s "$work/wire") bytes with the cleared screen; sessions on ${serve[*]:-all cores}"

# measure NAME EXPECTED USER COMMAND...: COMMAND listens on PORT (the word
# PORT in it becomes the port) and says "listening on" (any case) when it
# does; each caller logs in as USER and is to get the bytes of the file
# EXPECTED first ("" to learn them from a first caller).
measure() {
  local name=$1 expected=$2 user=$3; shift 3
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "${serve[@]}" "${@//PORT/$port}" 2>"$work/listener.log" &
  listener=$!
  for _ in $(seq 100); do grep -qi 'listening on' "$work/listener.log" && break; sleep 0.1; done
  if [ -z "$expected" ]; then
    expected=$work/learned
    "$dir/ssh_bench" "$port" 1 learn "$expected" "$user"
    sleep 1  # that caller's end reaped
  fi
  # The CPU time of the listener and its direct children, with what they
  # reaped: every session's once it has ended.
  tree_ticks() {
    local total=0 pid
    for pid in "$listener" $(pgrep -P "$listener"); do
      total=$((total + $(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
    done
    echo "$total"
  }
  # Every process below the listener: the sessions, with what each is
  # made of (a prepared process, a server's privilege separation).
  descendants() {
    local pid
    for pid in $(pgrep -P "$1"); do echo "$pid"; descendants "$pid"; done
  }

  echo
  echo "=== $name"
  echo "== 50 callers one after another"
  local before after
  before=$(tree_ticks)
  "${callers[@]}" "$dir/ssh_bench" "$port" 50 serial "$expected" "$user" || true
  sleep 1  # the last sessions' ends reaped
  after=$(tree_ticks)
  awk -v t=$((after - before)) -v hz="$tick" 'BEGIN { printf "CPU per session, sessions and listener (whole sessions, %d ms ticks): %.2f ms\n", 1000 / hz, t * 1000 / hz / 50 }'

  echo "== 200 callers at once"
  coproc CALLERS { "${callers[@]}" "$dir/ssh_bench" "$port" 200 together "$expected" "$user"; }
  local line
  read -r line <&"${CALLERS[0]}"; echo "$line"
  read -r line <&"${CALLERS[0]}"  # "idle"
  local total=0 n=0 pid kib
  for pid in $(descendants "$listener"); do
    kib=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + kib)); n=$((n + 1))
  done
  awk -v t="$total" -v n="$n" 'BEGIN { printf "private memory per idle session: %.3f MiB (all %d processes below the listener, over 200 callers)\n", t / 200 / 1024, n }'
  echo >&"${CALLERS[1]}"
  wait "$CALLERS_PID" || true
  kill "$listener" 2>/dev/null || true
  wait "$listener" 2>/dev/null || true
  listener=
}

measure "lightbar run --ssh, a process per connection (systemd-socket-activate --accept --inetd)" "$work/wire" guest \
  systemd-socket-activate --accept --inetd -l "127.0.0.1:PORT" \
  "$PWD/$dir/lightbar" run --ssh --host-key "$work/host_key" "$work/menu.cfg" --result /dev/null
measure "lightbar serve --listen-ssh, each caller's process forked from the prepared one" "$work/wire" guest \
  "$PWD/$dir/lightbar" serve "$work/menu.cfg" --listen-ssh "127.0.0.1:PORT" --host-key "$work/host_key" \
  --max-callers 400 --max-per-address 400 "${as_user[@]}"

# For comparison: OpenSSH's server on a private port, each caller logged in
# by a key of the benchmark's own and given `lightbar run` on its terminal
# by ForceCommand (what a system account and sshd take to serve the menu).
if [ -x /usr/sbin/sshd ]; then
  ssh-keygen -q -t ed25519 -N '' -f "$work/caller_key"
  cp "$work/caller_key.pub" "$work/authorized_keys"
  mkdir -p /run/sshd 2>/dev/null || true
  cat >"$work/sshd_config" <<EOF
HostKey $work/host_key
PidFile none
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
MaxStartups 400:30:1000
ForceCommand $PWD/$dir/lightbar run $work/menu.cfg
EOF
  LIGHTBAR_BENCH_KEY=$work/caller_key measure \
    "for comparison: OpenSSH's sshd, ForceCommand lightbar run (a system account)" "" "$(id -un)" \
    /usr/sbin/sshd -D -e -f "$work/sshd_config" -p PORT -o ListenAddress=127.0.0.1
fi
