#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev googletest libcli11-dev valgrind
          nasm binutils libunicorn-dev dosbox libvterm-dev libexpat1-dev
          clang libclang-rt-14-dev
          libtelnet-dev zlib1g-dev libwslay-dev nettle-dev systemd telnet
          xinetd ucspi-tcp haproxy openssh-server iproute2
          stress-ng librsvg2-bin)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "lightbar: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
