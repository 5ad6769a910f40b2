#!/usr/bin/env bash
# Many telnet callers at once, then as many web callers (WebSocket clients
# of our own), on a loopback port through systemd-socket-activate (one
# lightbar process per connection, as under systemd, xinetd or tcpserver),
# and the web callers against `lightbar serve --listen-web`.  Builds lightbar (Release) into
# build-bench/ and prints, for each number of callers: the time from
# connecting to the end of the first paint of nine menus of 23 items, whether
# every caller got every byte right and every session ended with the chosen
# key, the private memory per session, and the CPU and wake-ups of all
# sessions idle after their paint.  Not a test.
#
#   bash bench/remote-bench.sh [CALLERS...]     (default: 200 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nine_by_23.sh
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(200 1000)
dir=build-bench
idle=10

bash tools/setup.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target lightbar web_page >/dev/null
g++ -std=c++17 -O2 -Wall -Wextra bench/remote_bench.cpp bench/bench_callers.cpp -o "$dir/remote_bench"
g++ -std=c++17 -O2 -Wall -Wextra -I. bench/web_bench.cpp bench/bench_callers.cpp -o "$dir/web_bench"
gcc -O2 -Wall -Wextra bench/null_session.c -o "$dir/null_session"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
write_nine_by_23 "$work/menu.cfg"
# What the callers must receive, from scripted runs of the same menu.
"$dir/lightbar" run "$work/menu.cfg" --screen "$work/paint" </dev/null >/dev/null 2>&1 || true  # the first paint alone: no key comes
printf '\033[B\r' | "$dir/lightbar" run "$work/menu.cfg" --screen "$work/all" >/dev/null
paint_size=$(stat -c %s "$work/paint")
# A served run frames the paint: the screen cleared before it, the cursor
# shown below the lowest item (row 24) after it.
{ tail -c +$((paint_size + 1)) "$work/all"; printf "$SERVED_CLOSING"; } >"$work/rest"
{ printf "$SERVED_OPENING"; cat "$work/paint"; } >"$work/wire"
: >"$work/nothing"

# The sessions and the listener on two cores, the callers on the others.
cores=$(nproc)
serve=(); callers=()
if [ "$cores" -ge 4 ] && command -v taskset >/dev/null; then
  serve=(taskset -c 0,1); callers=(taskset -c 2-$((cores - 1)))
fi
listen=("${serve[@]}" "$(command -v systemd-socket-activate)" --accept --inetd -l 127.0.0.1:PORT)
# Run as root, `lightbar serve` becomes nobody, who reads the menu.
as_user=()
if [ "$(id -u)" = 0 ]; then as_user=(--user nobody); chmod 755 "$work"; chmod 644 "$work/menu.cfg"; fi

echo "lightbar remote benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
echo "first paint: $paint_size bytes (and 9 of the opening negotiation)"
echo "sessions and listener on ${serve[*]:-all cores}; callers on ${callers[*]:-all cores}"
for n in "${counts[@]}"; do
  echo
  echo "== lightbar run --telnet"
  "${callers[@]}" "$dir/remote_bench" "$work/paint" "$work/rest" "$n" "$idle" \
      "${listen[@]}" "$PWD/$dir/lightbar" run --telnet "$work/menu.cfg" --result /dev/null ||
    echo "(not every caller was served right)"
  echo "== for comparison: a session that only writes the same bytes (the listener's share)"
  "${callers[@]}" "$dir/remote_bench" "$work/paint" "$work/nothing" "$n" 1 \
      "${listen[@]}" "$PWD/$dir/null_session" "$work/wire" | grep -E 'callers|received|connect' || true
  echo "== lightbar run --web (the first paint in one binary message after the handshake)"
  "${callers[@]}" "$dir/web_bench" "$work/paint" "$work/rest" "$n" \
      "${listen[@]}" "$PWD/$dir/lightbar" run --web "$work/menu.cfg" --result /dev/null ||
    echo "(not every caller was served right)"
  echo "== lightbar serve --listen-web (each caller's process forked from the prepared one)"
  "${callers[@]}" "$dir/web_bench" "$work/paint" "$work/rest" "$n" \
      "${serve[@]}" "$PWD/$dir/lightbar" serve "$work/menu.cfg" --listen-web 127.0.0.1:PORT \
      --max-callers $((n * 2)) --max-per-address $((n * 2)) "${as_user[@]}" ||
    echo "(not every caller was served right)"
done
