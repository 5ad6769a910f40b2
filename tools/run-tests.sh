#!/usr/bin/env bash
# Builds lightbar and runs every test: the normal build, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash tools/build.sh build
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${LIGHTBAR_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash tools/build.sh build-sanitize -DLIGHTBAR_SANITIZE=ON
  LSAN_OPTIONS="suppressions=$PWD/tools/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
fi
