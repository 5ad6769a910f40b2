#!/usr/bin/env bash
# Many web callers at once (WebSocket clients of our own) on a loopback port
# through systemd-socket-activate, one `lightbar run --web` per connection.
# Builds lightbar (Release) into build-bench/ and prints, for each number of
# callers: the time from connecting to the end of the first paint of nine
# menus of 23 items, whether every caller got every byte right and every
# session ended choosing with a normal closure, and the CPU per connection.
# Not a test.
#
#   bash bench/web-bench.sh [CALLERS...]     (default: 200)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nine_by_23.sh
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(200)
dir=build-bench

bash tools/setup.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target lightbar web_page >/dev/null
g++ -std=c++17 -O2 -Wall -Wextra bench/web_bench.cpp bench/bench_callers.cpp -o "$dir/web_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
write_nine_by_23 "$work/menu.cfg"
# What the callers must receive, from scripted runs of the same menu.
"$dir/lightbar" run "$work/menu.cfg" --screen "$work/paint" </dev/null >/dev/null 2>&1 || true
printf '\033[B\r' | "$dir/lightbar" run "$work/menu.cfg" --screen "$work/all" >/dev/null
paint_size=$(stat -c %s "$work/paint")
{ tail -c +$((paint_size + 1)) "$work/all"; printf "$SERVED_CLOSING"; } >"$work/rest"

cores=$(nproc)
serve=(); callers=()
if [ "$cores" -ge 4 ] && command -v taskset >/dev/null; then
  serve=(taskset -c 0,1); callers=(taskset -c 2-$((cores - 1)))
fi
listen=("${serve[@]}" "$(command -v systemd-socket-activate)" --accept --inetd -l 127.0.0.1:PORT)

echo "lightbar web benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
echo "first paint: $paint_size bytes, in one binary message after the handshake"
echo "sessions and listener on ${serve[*]:-all cores}; callers on ${callers[*]:-all cores}"
for n in "${counts[@]}"; do
  echo
  echo "== lightbar run --web"
  "${callers[@]}" "$dir/web_bench" "$work/paint" "$work/rest" "$n" \
      "${listen[@]}" "$PWD/$dir/lightbar" run --web "$work/menu.cfg" --result /dev/null ||
    echo "(not every caller was served right)"
done
