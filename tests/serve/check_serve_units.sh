#!/bin/sh
# The listener's systemd units as systemd reads them: systemd-analyze verify
# must find nothing to say.  The service's program is the build's lightbar.
# The manual pages the units name are not installed here (--man=no); the
# installed package's test verifies them too.
#   check_serve_units.sh SOURCE_DIR LIGHTBAR
set -eu
source=$1
binary=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source/contrib/systemd/lightbar-serve.socket" "$work/"
sed "s#@LIGHTBAR_BINDIR@/lightbar#$binary#; s#@LIGHTBAR_CONFIG_DIR@#/etc/lightbar#" \
    "$source/contrib/systemd/lightbar-serve.service.in" >"$work/lightbar-serve.service"
cd "$work"
said=$(systemd-analyze verify --man=no ./lightbar-serve.socket ./lightbar-serve.service 2>&1) || { echo "$said"; exit 1; }
if [ -n "$said" ]; then
    echo "$said"
    exit 1
fi
