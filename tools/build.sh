#!/usr/bin/env bash
# Configures and builds into build/ (or $1), after installing what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTBAR_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
