#!/bin/sh
# The listener's systemd units as systemd reads them: systemd-analyze verify
# must find nothing to say, of the service with its telnet socket as
# installed, nor of the service with the SSH and web sockets and the
# drop-in that hands it all three.  The service's program is the build's
# lightbar.  The manual pages the units name are not installed here
# (--man=no); the installed package's test verifies them too.
#   check_serve_units.sh SOURCE_DIR LIGHTBAR
set -eu
source=$(cd "$1" && pwd)
binary=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source/contrib/systemd/lightbar-serve.socket" "$source/contrib/systemd/lightbar-serve-ssh.socket" \
    "$source/contrib/systemd/lightbar-serve-web.socket" "$work/"
sed "s#@LIGHTBAR_BINDIR@/lightbar#$binary#; s#@LIGHTBAR_CONFIG_DIR@#/etc/lightbar#" \
    "$source/contrib/systemd/lightbar-serve.service.in" >"$work/lightbar-serve.service"
cd "$work"
verify() {
    said=$(systemd-analyze verify --man=no "$@" 2>&1) || { echo "$said"; exit 1; }
    if [ -n "$said" ]; then
        echo "$said"
        exit 1
    fi
}
verify ./lightbar-serve.socket ./lightbar-serve.service
mkdir lightbar-serve.service.d
cp "$source/contrib/systemd/lightbar-serve.service.d/three-ports.conf" lightbar-serve.service.d/
verify ./lightbar-serve.socket ./lightbar-serve-ssh.socket ./lightbar-serve-web.socket ./lightbar-serve.service
# The drop-in names each socket unit that activates the service, and only
# those (a name it gets wrong, systemd takes without a word).
named=$(sed -n 's/^Sockets=//p' lightbar-serve.service.d/three-ports.conf | tr ' ' '\n' | sort)
activating=$(ls ./*.socket | sed 's#^\./##' | sort)
if [ "$named" != "$activating" ]; then
    echo "three-ports.conf names the sockets:"
    echo "$named"
    echo "not:"
    echo "$activating"
    exit 1
fi
