#!/bin/sh
# contrib/systemd/lightbar.socket with the drop-in of a machine behind
# HAProxy, as systemd reads them: systemd-analyze verify must find nothing
# to say about the socket, its service or the drop-in.  The service's
# program is the session script of the source tree.
#   check_backend_unit.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source/contrib/systemd/lightbar.socket" "$work/"
mkdir "$work/lightbar.socket.d"
cp "$source/contrib/systemd/lightbar.socket.d/behind-haproxy.conf" "$work/lightbar.socket.d/"
sed "s#/usr/local/bin/lightbar-session#$source/contrib/lightbar-session#" \
    "$source/contrib/systemd/lightbar@.service" >"$work/lightbar@.service"
cd "$work"
said=$(systemd-analyze verify ./lightbar.socket ./lightbar@.service 2>&1) || { echo "$said"; exit 1; }
if [ -n "$said" ]; then
    echo "$said"
    exit 1
fi
