#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev googletest libcli11-dev valgrind
          nasm binutils libunicorn-dev dosbox libvterm-dev libexpat1-dev
          clang libclang-rt-14-dev
          libtelnet-dev zlib1g-dev libwslay-dev nettle-dev systemd telnet
          xinetd ucspi-tcp haproxy openssh-server iproute2
          stress-ng librsvg2-bin chromium-headless-shell fonts-dejavu-core)
# npm for the web page's files (a Node.js of another origin may bring its own).
command -v npm >/dev/null || packages+=(nodejs npm)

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

# The web page's terminal (xterm.js) and the browser test's driver
# (puppeteer-core), as web/package-lock.json pins them.
web="$(cd "$(dirname "$0")/.." && pwd)/web"
if [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  echo "lightbar: installing the web page's npm packages" >&2
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
