#!/usr/bin/env bash
# lintian finds no error and no warning in the package, and says nothing
# else either (but that it runs as root).
#   check_lintian.sh DEB
set -uo pipefail
source "$(dirname "$0")/package_file.sh"
need_package "$1"
said=$(lintian --fail-on error,warning "$1" 2>&1)
status=$?
said=$(printf '%s\n' "$said" | grep -v '^running with root privileges is not recommended!$')
if [ $status -ne 0 ] || [ -n "$said" ]; then
    printf '%s\n' "$said"
    echo "lintian: status $status"
    exit 1
fi
