#!/bin/sh
# Asks for a choice from the example menu and acts on it.  lightbar's exit
# status says what came back: 0 an item's hotkey (in $key), 130 Escape or
# Ctrl+C, 5 a key that no item has; anything else means the menu could not
# be shown (the reason is on standard error).
lightbar=${LIGHTBAR:-lightbar}
key=$("$lightbar" run "$(dirname "$0")/menu.cfg")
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
