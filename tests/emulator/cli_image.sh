#!/bin/sh
# lightbar run --image against the native run, scripted from standard input:
# the same keys handed back, the same terminal bytes, the same exit status;
# and exit status 4 with a message for a file that is no plug-in image.
#   cli_image.sh LIGHTBAR IMAGE CONFIG
set -u
lightbar=$1 image=$2 config=$3
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

check_same() {  # name keys...
  name=$1 keys=$2
  printf "$keys" | "$lightbar" run --screen "$work/native.screen" "$config" > "$work/native.out"
  native=$?
  printf "$keys" | "$lightbar" run --image "$image" --screen "$work/image.screen" "$config" > "$work/image.out"
  emulated=$?
  [ "$native" = "$emulated" ] || fail "$name: exit status $emulated, natively $native"
  cmp -s "$work/native.out" "$work/image.out" || fail "$name: different keys handed back"
  cmp -s "$work/native.screen" "$work/image.screen" || fail "$name: different terminal output"
  [ -s "$work/image.screen" ] || fail "$name: nothing drawn"
  echo "$name: status $emulated"
}

check_same "down and enter" '\033[B\r'
check_same "ctrl-s" '\023'
check_same "typed letter" '66z'
check_same "input ends" '2'

printf 'x' | "$lightbar" run --image /dev/null "$config" > /dev/null 2> "$work/err"
code=$?
[ "$code" = 4 ] || fail "no image: exit status $code, not 4"
grep -q "not an MZ executable" "$work/err" || fail "no image: message: $(cat "$work/err")"

# An image whose entry starts with an invalid instruction (UD2) faults.
cp "$image" "$work/broken.exe"
header=$(od -An -tu2 -j8 -N2 "$image" | tr -d ' ')
entry=$(od -An -tu2 -j$((header * 16 + 10)) -N2 "$image" | tr -d ' ')
printf '\017\013' | dd of="$work/broken.exe" bs=1 seek=$((header * 16 + entry)) conv=notrunc 2>/dev/null
printf 'x' | "$lightbar" run --image "$work/broken.exe" "$config" > /dev/null 2> "$work/err"
code=$?
[ "$code" = 4 ] || fail "broken image: exit status $code, not 4"
grep -qi "invalid instruction" "$work/err" || fail "broken image: message: $(cat "$work/err")"
exit $status
