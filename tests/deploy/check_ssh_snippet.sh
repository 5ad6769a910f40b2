#!/bin/sh
# contrib/ssh/sshd_config.d-lightbar.conf as sshd reads it: the settings sshd
# would apply to a login as "menu" (the forced session with its idle limit,
# keep-alive, nothing forwarded) and, for any other account, none of them.
#   check_ssh_snippet.sh SOURCE_DIR
set -eu
source=$1
sshd=$(command -v sshd || echo /usr/sbin/sshd)
if [ ! -x "$sshd" ]; then
    echo "sshd is not installed"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ssh-keygen -q -t ed25519 -N '' -f "$work/hostkey"
cat >"$work/sshd_config" <<END
HostKey $work/hostkey
ListenAddress 127.0.0.1:22
PidFile none
Include $source/contrib/ssh/sshd_config.d-lightbar.conf
END
# sshd checks for its privilege separation directory, as its service makes it.
mkdir -p /run/sshd
settings='^(forcecommand|clientaliveinterval|clientalivecountmax|permittty|allowtcpforwarding|allowagentforwarding|x11forwarding|permittunnel) '
menu=$("$sshd" -T -f "$work/sshd_config" -C user=menu,host=caller,addr=127.0.0.1 | grep -E "$settings" | sort)
other=$("$sshd" -T -f "$work/sshd_config" -C user=other,host=caller,addr=127.0.0.1 |
        grep -E '^(forcecommand|clientaliveinterval) ' | sort)
want_menu='allowagentforwarding no
allowtcpforwarding no
clientalivecountmax 3
clientaliveinterval 60
forcecommand /usr/local/bin/lightbar-session --idle-timeout 600 /etc/lightbar/menu.cfg
permittty yes
permittunnel no
x11forwarding no'
want_other='clientaliveinterval 0
forcecommand none'
status=0
[ "$menu" = "$want_menu" ] || { printf 'for "menu":\n%s\nwanted:\n%s\n' "$menu" "$want_menu"; status=1; }
[ "$other" = "$want_other" ] || { printf 'for another account:\n%s\nwanted:\n%s\n' "$other" "$want_other"; status=1; }
exit $status
