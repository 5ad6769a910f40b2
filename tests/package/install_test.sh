#!/usr/bin/env bash
# The Debian package installed as a sysop installs it, on this machine
# without changing it: inside a mount and network namespace of the test's
# own, the root is an overlay whose changes go to a tmpfs, so that nothing
# of the install is left outside when the test ends, pass or fail.  In
# there, `apt-get install ./lightbar_VERSION_amd64.deb` (with no network to
# reach), then:
#   - lightbar --version, the check and the preview of the installed
#     example (the preview is the installed docs' picture of it), the
#     installed DOS image run by the installed emulator module; the
#     installed SSH module loaded;
#   - man -w for both manual pages;
#   - systemd-analyze verify on the installed units;
#   - lightbar serve --user lightbar on the installed menu, to one telnet
#     caller, who gets what lightbar run --telnet sends, from a listener
#     running as the system user the package made;
#   - the package purged: none of its files left, and of everything the
#     install changed, only the system user (kept, as Debian's policy has
#     it) and the package manager's own records.
#   install_test.sh DEB VERSION
# Exits 77 (skipped) with one line where the machine allows no namespaces
# or the package has not been built (tools/build-deb.sh); under CI both
# are failures.
set -euo pipefail
deb=$1
version=$2

source "$(dirname "$0")/package_file.sh"

if [ "${LIGHTBAR_INSIDE_INSTALL_TEST:-}" != 1 ]; then
    need_package "$deb"
    [ "$(id -u)" -eq 0 ] || skip "installing the package needs root"
    unshare --mount --net true 2>/dev/null || skip "this machine allows no mount and network namespaces"
    # The mount point of the tmpfs, made and removed out here: every mount
    # in it ends with the namespace.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    status=0
    LIGHTBAR_INSIDE_INSTALL_TEST=1 unshare --mount --net --propagation private bash "$0" "$@" "$scratch" ||
        status=$?
    exit $status
fi

# ---- inside the namespaces: the overlay over the root -----------------------
scratch=$3
mount -t tmpfs lightbar-install "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay lightbar-install -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
root=$scratch/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
# The test's own files, and no systemd of this machine's to talk to.
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
cp "$deb" "$root/tmp/"
ip link set lo up

# A command in the root, with a clean environment; chroot and env exec the
# command, so a background one's process id is the command's.
in_root=(chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root
         DEBIAN_FRONTEND=noninteractive)
failures=0
fail() {
    echo "FAILED: $1"
    failures=$((failures + 1))
}
# expect WHAT EXPECTED ACTUAL
expect() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        diff -u --label expected --label actual <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true
    fi
}

# ---- install -------------------------------------------------------------
package=/tmp/$(basename "$deb")
if ! "${in_root[@]}" apt-get install -y --no-install-recommends "$package" >"$scratch/apt.log" 2>&1; then
    cat "$scratch/apt.log"
    echo "FAILED: apt-get install $package"
    exit 1
fi
expect "the package's version" "$version" "$("${in_root[@]}" dpkg-query -W -f='${Version}' lightbar)"
expect "the system user" "lightbar:/nonexistent:/usr/sbin/nologin" \
       "$("${in_root[@]}" getent passwd lightbar | cut -d: -f1,6,7)"

# ---- the program, its example and its manual -----------------------------
expect "lightbar --version" "lightbar $version" "$("${in_root[@]}" lightbar --version 2>&1)"
expect "lightbar check of the installed menu" "0 errors, 0 warnings" \
       "$("${in_root[@]}" lightbar check /etc/lightbar/menu.cfg 2>&1)"
examples=/usr/share/doc/lightbar/examples
"${in_root[@]}" lightbar preview $examples/menu.cfg --background $examples/background.ans --charset cp437 \
        --svg /tmp/background.svg
cmp "$root/tmp/background.svg" "$root/usr/share/doc/lightbar/docs/background.svg" ||
    fail "the preview of the installed example is not the installed docs' picture"
expect "the installed DOS image, run in the emulator" "o" \
       "$(printf o | "${in_root[@]}" lightbar run --image /usr/share/lightbar/lightbar.exe /etc/lightbar/menu.cfg \
              --screen /dev/null 2>&1)"
# The SSH module loads (only then is the key looked for).
expect "the installed SSH module" "lightbar: --host-key /nonexistent/key: No such file or directory" \
       "$("${in_root[@]}" lightbar run --ssh --host-key /nonexistent/key /etc/lightbar/menu.cfg </dev/null 2>&1)"
expect "man -w" "/usr/share/man/man1/lightbar.1.gz
/usr/share/man/man1/lightbar-session.1.gz" "$("${in_root[@]}" man -w lightbar lightbar-session 2>&1)"

# ---- the units -----------------------------------------------------------
units=(lightbar-serve.socket lightbar-serve.service lightbar.socket lightbar@.service)
expect "systemd-analyze verify on the installed units" "" \
       "$("${in_root[@]}" systemd-analyze verify "${units[@]/#//lib/systemd/system/}" 2>&1)"
expect "the listener's program" "ExecStart=/usr/bin/lightbar serve \$LIGHTBAR_LISTEN --user lightbar /etc/lightbar/menu.cfg" \
       "$(grep '^ExecStart=' "$root/lib/systemd/system/lightbar-serve.service")"

# ---- one telnet caller of the installed listener ---------------------------
# wait_for_line FILE PATTERN: until a line of FILE matches, for 15 s at most.
wait_for_line() {
    local tries=0
    until grep -q "$2" "$1"; do
        tries=$((tries + 1))
        [ $tries -le 300 ] || return 1
        sleep 0.05
    done
}
# call PORT OUT: one caller who chooses "o" and reads until the hang-up.
call() {
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf o >&3
    cat <&3 >"$2"
    exec 3<&-
}
"${in_root[@]}" lightbar serve --listen 127.0.0.1:2323 --user lightbar /etc/lightbar/menu.cfg 2>"$scratch/serve.log" &
listener=$!
if wait_for_line "$scratch/serve.log" "listening on"; then
    expect "the listener's user" "$("${in_root[@]}" id -u lightbar)" "$(stat -c %u /proc/$listener)"
    call 2323 "$scratch/served"
else
    fail "the listener did not start"
fi
kill -TERM $listener 2>/dev/null || true
status=0
wait $listener || status=$?
expect "the listener's status on SIGTERM" 0 $status
expect "the listener's log" 'lightbar: listening on 127.0.0.1:2323
lightbar: 127.0.0.1 port PORT node 1: chosen "o", SECONDS s
lightbar: stopped listening, 0 callers on' \
       "$(sed -E 's/port [0-9]+ /port PORT /; s/[0-9]+\.[0-9]+ s$/SECONDS s/' "$scratch/serve.log")"
# What run --telnet sends the same caller, on a connection of its own.
"${in_root[@]}" systemd-socket-activate --accept --inetd -l 127.0.0.1:2324 \
        lightbar run --telnet /etc/lightbar/menu.cfg 2>"$scratch/activate.log" &
activate=$!
if wait_for_line "$scratch/activate.log" "Listening on"; then
    call 2324 "$scratch/reference"
    cmp "$scratch/served" "$scratch/reference" || fail "the caller did not get what lightbar run --telnet sends"
else
    fail "systemd-socket-activate did not start: $(cat "$scratch/activate.log")"
fi
kill $activate
wait $activate || true

# ---- purge ---------------------------------------------------------------
if ! "${in_root[@]}" apt-get purge -y lightbar >>"$scratch/apt.log" 2>&1; then
    cat "$scratch/apt.log"
    echo "FAILED: apt-get purge lightbar"
    exit 1
fi
expect "the package after the purge" "" "$("${in_root[@]}" dpkg-query -W -f='${db:Status-Status}' lightbar 2>/dev/null)"
# Each file and folder of the package that was not on this machine before.
left=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's#^\./#/#; s#/$##' | while read -r path; do
    [ -n "$path" ] && [ "$path" != / ] && [ -e "$root$path" ] && [ ! -e "$path" ] && echo "$path"
done || true)
expect "the package's files after the purge" "" "$left"
# Everything the install, the runs and the purge changed in the root, but
# the package manager's records and logs: the user database alone, with its
# lock and backups.
changed=$(cd "$scratch/upper" && find . -mindepth 1 \( -type f -o -type l -o -type c \) | sed 's#^\./#/#' |
          grep -Ev '^/var/(lib/dpkg|lib/apt|log|cache/(apt|debconf|man|ldconfig))/' | sort)
expect "what the install left after the purge" "/etc/.pwd.lock
/etc/group
/etc/group-
/etc/gshadow
/etc/gshadow-
/etc/passwd
/etc/passwd-
/etc/shadow
/etc/shadow-" "$changed"

if [ $failures -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
