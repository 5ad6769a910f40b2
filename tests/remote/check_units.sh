#!/bin/sh
# The systemd units of contrib/ as systemd reads them: systemd-analyze
# verify must find nothing to say (an unknown key, a bad value, a missing
# program).  The service's program is the session script of the source tree.
# The manual pages the units name are not installed here (--man=no); the
# installed package's test verifies them too.
# Each DROP_IN (a file under contrib/systemd/lightbar.socket.d/) is read
# with the socket unit.
#   check_units.sh SOURCE_DIR [DROP_IN...]
set -eu
source=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source/contrib/systemd/lightbar.socket" "$work/"
if [ $# -gt 0 ]; then
    mkdir "$work/lightbar.socket.d"
    for drop_in in "$@"; do
        cp "$source/contrib/systemd/lightbar.socket.d/$drop_in" "$work/lightbar.socket.d/"
    done
fi
sed "s#@LIGHTBAR_BINDIR@/lightbar-session#$source/contrib/lightbar-session#; s#@LIGHTBAR_CONFIG_DIR@#/etc/lightbar#" \
    "$source/contrib/systemd/lightbar@.service.in" >"$work/lightbar@.service"
cd "$work"
said=$(systemd-analyze verify --man=no ./lightbar.socket ./lightbar@.service 2>&1) || { echo "$said"; exit 1; }
if [ -n "$said" ]; then
    echo "$said"
    exit 1
fi
