#!/bin/sh
# contrib/haproxy/lightbar-serve-three-ports.cfg as HAProxy reads it.  Its
# web frontend names a certificate, which HAProxy reads when it checks: a
# self-signed one is made for the check and named in place of the
# configuration's.
#   check_haproxy_tls_config.sh SOURCE_DIR HAPROXY
set -eu
source=$1
haproxy=$2
config=$source/contrib/haproxy/lightbar-serve-three-ports.cfg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=bbs.example \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.said" || { cat "$work/openssl.said"; exit 1; }
cat "$work/cert.pem" "$work/key.pem" >"$work/lightbar.pem"
grep -q ' ssl crt /etc/haproxy/lightbar\.pem$' "$config" || { echo "$config names no /etc/haproxy/lightbar.pem"; exit 1; }
sed "s# ssl crt /etc/haproxy/lightbar\.pem\$# ssl crt $work/lightbar.pem#" "$config" >"$work/haproxy.cfg"
"$haproxy" -c -f "$work/haproxy.cfg" 2>&1
