#!/bin/sh
# The package's version is the project's: debian/changelog's latest entry
# names the version of CMakeLists.txt's project().
#   check_version.sh SOURCE_DIR PROJECT_VERSION
set -eu
changelog=$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version)
if [ "$changelog" != "$2" ]; then
    echo "debian/changelog is at $changelog, the project at $2: add an entry for $2 (dch -v $2)"
    exit 1
fi
