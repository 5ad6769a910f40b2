#!/bin/sh
# Asks for a choice from the example menu and acts on it.  lightbar's exit
# status says what came back: 0 an item's hotkey (in $key), 130 Escape or
# Ctrl+C, 5 a key that no item has; anything else means the menu could not
# be shown (the reason is on standard error).
#
# The program is $LIGHTBAR, else lightbar on the PATH, else the one built
# in build/ of the source tree this script belongs to.  With a controlling
# terminal the keys come from it (--tty), so the script also works where its
# standard input is taken (inside a `while read` loop) and leaves that input
# unread; without one, the keys are read from standard input.
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${LIGHTBAR:-}" ]; then
  lightbar=$LIGHTBAR
elif command -v lightbar >/dev/null 2>&1; then
  lightbar=lightbar
else
  lightbar=$here/../build/lightbar
fi
if (: </dev/tty) 2>/dev/null; then
  key=$("$lightbar" run --tty "$here/menu.cfg")
else
  key=$("$lightbar" run "$here/menu.cfg")
fi
status=$?
case $status in
  0) ;;
  130) echo "cancelled"; exit 1 ;;
  5) echo "no item has that key"; exit 1 ;;
  *) exit "$status" ;;
esac
case $key in
  o) echo "open a file" ;;
  s) echo "save" ;;
  q) echo "quit" ;;
  *) echo "chose $key" ;;
esac
