#!/usr/bin/env bash
# Builds the Debian package, lightbar_VERSION_amd64.deb, into build-deb/ (or
# $1) from a copy of the sources (the files git tracks or would track), so
# that the build writes nothing beside the checkout.  With its unit tests,
# unless DEB_BUILD_OPTIONS says nocheck.  The log is build-deb/build.log,
# shown when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
jobs=${LIGHTBAR_JOBS:-$(nproc)}
rm -rf "$out"
mkdir -p "$out/src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    # a tracked file deleted from the checkout is not part of it
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
  done | xargs -0 cp -P --parents -t "$out/src"
# The web page's terminal, which tools/setup.sh installed from npm as the
# lock file pins it: the package build has no registry to fetch it from.
cp -r --parents web/node_modules/@xterm "$out/src"
if ! (cd "$out/src" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$out/build.log" 2>&1; then
  tail -n 60 "$out/build.log" >&2
  echo "lightbar: the package build failed; the whole log is $out/build.log" >&2
  exit 1
fi
rm -rf "$out/src"
ls "$out"/lightbar_*_amd64.deb
