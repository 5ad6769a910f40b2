#!/usr/bin/env bash
# Many telnet callers at once against `lightbar serve`, which forks a
# session per caller without exec, and against the listener's own trivial
# session, beside an inetd-style listener (systemd-socket-activate --accept
# --inetd) that starts a program per caller: `lightbar run --telnet`, and a
# null session that writes the same bytes.  Every session writes the same
# first paint of nine menus of 23 items, with the opening telnet
# negotiation; every caller then chooses "a".  Builds (Release) into
# build-bench/ and prints, for each number of callers: connect to the end
# of the first paint (median, p99), CPU per connection, private memory per
# idle session, wake-ups of idle sessions and of the idle listener, and the
# ratios of the medians and of the 99th percentiles.  Beside each
# listener, in the same run, the same callers against a minimal epoll
# server of the benchmark's own on the same CPUs, which sends the same
# bytes to each caller as it is taken in: the limit of serving them on this
# machine, and the listener's ratios to it.  The callers connect one after
# another while taking in what comes, so that each caller's time is its
# own.  Not a test.
#
#   bash bench/serve-bench.sh [CALLERS...]     (default: 200 1000)
#
# SERVE_COMMAND, when set, is the listener to measure instead of the test
# server's trivial session (words; "CONFIG" and "WIRE" become the files).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nine_by_23.sh
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(200 1000)
dir=build-bench
idle=5

bash tools/setup.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j8 --target lightbar listener_test_server >/dev/null
g++ -std=c++17 -O2 -Wall -Wextra bench/serve_bench.cpp bench/bench_callers.cpp -o "$dir/serve_bench"
g++ -std=c++17 -O2 -Wall -Wextra bench/remote_bench.cpp bench/bench_callers.cpp -o "$dir/remote_bench"
gcc -O2 -Wall -Wextra bench/null_session.c -o "$dir/null_session"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the listener reads the configuration as the user it becomes
write_nine_by_23 "$work/menu.cfg"
"$dir/lightbar" run "$work/menu.cfg" --screen "$work/paint" </dev/null >/dev/null 2>&1 || true  # the first paint alone: no key comes
printf '\033[B\r' | "$dir/lightbar" run "$work/menu.cfg" --screen "$work/all" >/dev/null
printf 'a' | "$dir/lightbar" run "$work/menu.cfg" --screen "$work/chosen" >/dev/null
paint_size=$(stat -c %s "$work/paint")
{ tail -c +$((paint_size + 1)) "$work/all"; printf "$SERVED_CLOSING"; } >"$work/rest"
{ tail -c +$((paint_size + 1)) "$work/chosen"; printf "$SERVED_CLOSING"; } >"$work/after"
{ printf "$SERVED_OPENING"; cat "$work/paint"; } >"$work/wire"
: >"$work/nothing"
chmod 644 "$work"/*

# The listener and its sessions on two cores, the callers on the others.
cores=$(nproc)
serve=(); callers=(); limit=-
if [ "$cores" -ge 4 ] && command -v taskset >/dev/null; then
  serve=(taskset -c 0,1); callers=(taskset -c 2-$((cores - 1))); limit=0,1
fi
user=()
[ "$(id -u)" -ne 0 ] || user=(--user nobody)
inetd=("${serve[@]}" "$(command -v systemd-socket-activate)" --accept --inetd -l 127.0.0.1:PORT)

median() { sed -n 's/.*connect to end of first paint *median \([0-9.]*\) ms.*/\1/p'; }
p99() { sed -n 's/.*connect to end of first paint *median [0-9.]* ms, p99 \([0-9.]*\) ms.*/\1/p'; }

echo "lightbar serve benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
echo "first paint: $paint_size bytes (and 9 of the opening negotiation)"
echo "listener and sessions on ${serve[*]:-all cores}; callers on ${callers[*]:-all cores}"
for n in "${counts[@]}"; do
  if [ -n "${SERVE_COMMAND:-}" ]; then
    read -r -a listener <<<"${SERVE_COMMAND//CONFIG/$work/menu.cfg}"
    listener=("${listener[@]//WIRE/$work/wire}")
  else
    listener=("$PWD/$dir/tests/serve/listener_test_server" --listen 127.0.0.1:0 "${user[@]}"
              --max-callers "$n" --max-per-address "$n" --paint "$work/wire" "$work/menu.cfg")
  fi
  echo
  echo "== $n callers: the listener of our own (${SERVE_COMMAND:+SERVE_COMMAND}${SERVE_COMMAND:-trivial session})"
  ours=$("${callers[@]}" "$dir/serve_bench" --limit "$limit" "$work/wire" "$n" "$idle" "${serve[@]}" "${listener[@]}") ||
    ours="$ours"$'\n'"(not every caller was served right)"
  echo "$ours"
  echo "== $n callers: lightbar serve"
  real=$("${callers[@]}" "$dir/serve_bench" --after "$work/after" --limit "$limit" "$work/wire" "$n" "$idle" "${serve[@]}" \
      "$PWD/$dir/lightbar" serve --listen 127.0.0.1:0 "${user[@]}" --max-callers "$n" --max-per-address "$n" \
      "$work/menu.cfg") || real="$real"$'\n'"(not every caller was served right)"
  echo "$real"
  echo "== $n callers, for comparison: systemd-socket-activate --accept --inetd, the same bytes (null_session)"
  null=$("${callers[@]}" "$dir/remote_bench" "$work/paint" "$work/nothing" "$n" 1 \
      "${inetd[@]}" "$PWD/$dir/null_session" "$work/wire" | grep -E 'received|connect') || true
  echo "$null"
  echo "== $n callers, for comparison: systemd-socket-activate --accept --inetd + lightbar run --telnet"
  run=$("${callers[@]}" "$dir/remote_bench" "$work/paint" "$work/rest" "$n" 1 \
      "${inetd[@]}" "$PWD/$dir/lightbar" run --telnet "$work/menu.cfg" --result /dev/null |
      grep -E 'received|connect|right|chose') || true
  echo "$run"
  a=$(median <<<"$ours"); b=$(median <<<"$null"); c=$(median <<<"$run")
  if [ -n "$a" ] && [ -n "$b" ] && [ -n "$c" ]; then
    awk -v a="$a" -v b="$b" -v c="$c" 'BEGIN { printf "median, trivial session to inetd-style: %.2f of null_session, %.2f of run --telnet\n", a / b, a / c }'
  fi
  r=$(median <<<"$real"); rp=$(p99 <<<"$real"); cp=$(p99 <<<"$run")
  if [ -n "$r" ] && [ -n "$c" ] && [ -n "$rp" ] && [ -n "$cp" ]; then
    awk -v r="$r" -v c="$c" -v rp="$rp" -v cp="$cp" 'BEGIN { printf "lightbar serve to run --telnet behind systemd-socket-activate: median %.3f, p99 %.3f\n", r / c, rp / cp }'
  fi
done
