#!/usr/bin/env bash
# Builds the lightbar binary (only it: no tests, no DOS image) and runs the
# bundled example menu on this terminal.  The chosen item's hotkey is
# printed on standard output; the exit status is the run's.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
bash tools/setup.sh
log=$(mktemp)
echo "lightbar: building $dir/lightbar ..." >&2
if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$dir" --target lightbar -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2  # the log is shown only when the build fails
  rm -f "$log"
  echo "lightbar: the build failed" >&2
  exit 1
fi
rm -f "$log"
exec "./$dir/lightbar" run examples/menu.cfg "$@"
