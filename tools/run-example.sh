#!/usr/bin/env bash
# Builds lightbar and runs the bundled example menu on this terminal.
# The chosen item's hotkey is printed on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh build >&2
exec ./build/lightbar run examples/menu.cfg "$@"
