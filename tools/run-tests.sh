#!/usr/bin/env bash
# Builds lightbar and runs every test: the normal build and the Debian
# package (which the package's tests install), then the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer; last, Release
# builds with g++ and with clang, built only, whose warnings stop the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash tools/build.sh build
bash tools/build-deb.sh build-deb >/dev/null
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${LIGHTBAR_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash tools/build.sh build-sanitize -DLIGHTBAR_SANITIZE=ON
  LSAN_OPTIONS="suppressions=$PWD/tools/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
fi

# g++'s with Debian's hardening flags too, whose _FORTIFY_SOURCE warns of
# results left unused.
(eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
 CC=gcc CXX=g++ bash tools/build.sh build-release-gcc -DCMAKE_BUILD_TYPE=Release >/dev/null)
CC=clang CXX=clang++ bash tools/build.sh build-release-clang -DCMAKE_BUILD_TYPE=Release >/dev/null
