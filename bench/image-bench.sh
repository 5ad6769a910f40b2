#!/usr/bin/env bash
# Emulated instructions per move and per first paint of a 9 x 23
# configuration, and the size of the plug-in image on disk and in memory.
#   bench/image-bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-$(dirname "$0")/../build-image}
cmake --build "$build" -j8 --target image_bench plugin_image >/dev/null
"$build/emulator/image_bench" "$build/lightbar.exe"
