#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
#   setup.sh               install what is missing of every list below
#   setup.sh --list GROUP  print one list (build, check or tests), one a line
set -euo pipefail

# The build: debian/control's Build-Depends (debhelper-compat is debhelper).
build_packages=(debhelper binutils cmake g++ libcli11-dev libssh-dev libtelnet-dev libunicorn-dev
                libwslay-dev make nasm nettle-dev pkg-config zlib1g-dev)
# The unit tests' build and run besides: the Build-Depends marked <!nocheck>.
check_packages=(googletest haproxy libexpat1-dev libgtest-dev librsvg2-bin libvterm-dev openssh-client
                putty-tools systemd telnet)
# Only the other suites (DOSBox, the other listeners, network namespaces and
# the certificates made for HAProxy, the installed package), the sanitizer
# and fuzz builds and the benchmarks.
test_packages=(dosbox xinetd ucspi-tcp openssh-server iproute2 openssl
               clang libclang-rt-14-dev valgrind stress-ng tmux python3
               dpkg-dev lintian man-db)

if [ "${1:-}" = --list ]; then
  case ${2:-} in
    build) printf '%s\n' "${build_packages[@]}" ;;
    check) printf '%s\n' "${check_packages[@]}" ;;
    tests) printf '%s\n' "${test_packages[@]}" ;;
    *) echo "setup.sh: --list takes build, check or tests" >&2; exit 2 ;;
  esac
  exit 0
fi
# npm for the web page's files (a Node.js of another origin may bring its
# own); a package build gets the files with the sources.
command -v npm >/dev/null || test_packages+=(nodejs npm)

missing=()
for p in "${build_packages[@]}" "${check_packages[@]}" "${test_packages[@]}"; do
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
