#!/usr/bin/env bash
# A door through `lightbar serve` with the Debian telnet client in tmux: the
# client tells its window size and terminal type, the door's terminal echoes
# a line and ends it on Enter, a resize of the client's window reaches the
# door, and when the door ends the menu is painted again.
#
#   real_client.sh LIGHTBAR
set -euo pipefail
lightbar=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lightbar-door-client-XXXXXX")
socket="lightbar-door-$$"
listener=
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
chmod 755 "$scratch"
printf 'menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\nmenu1_A = Open\nkey1_A = o\nmenu1_B = Quit\nkey1_B = q\n' >"$scratch/menu.cfg"
chmod 644 "$scratch/menu.cfg"
user=()
[ "$(id -u)" -ne 0 ] || user=(--user nobody)
"$lightbar" serve "${user[@]}" --listen 127.0.0.1:0 --quit-keys q \
  --on-choice 'echo "size $(stty size) term $TERM"; read -r line; echo "line [$line]"; read -r again; echo "size $(stty size)"; read -r done' \
  "$scratch/menu.cfg" 2>"$scratch/log" &
listener=$!

# Waits, at most 10 s, until the log or the pane holds TEXT.
wait_for() {  # WHAT TEXT
  for _ in $(seq 200); do
    if [ "$1" = log ]; then grep -qF -- "$2" "$scratch/log" && return 0
    else tmux -L "$socket" capture-pane -p | grep -qF -- "$2" && return 0; fi
    sleep 0.05
  done
  echo "not seen in the $1: $2"; echo "--- log"; cat "$scratch/log"
  echo "--- pane"; tmux -L "$socket" capture-pane -p 2>/dev/null || true
  exit 1
}
wait_for log "listening on 127.0.0.1:"
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$scratch/log" | head -1)
tmux -L "$socket" new-session -d -x 100 -y 30 "TERM=xterm telnet 127.0.0.1 $port"
wait_for pane "Quit"
tmux -L "$socket" send-keys o
wait_for pane "size 30 100 term xterm"
tmux -L "$socket" send-keys 'hello there' Enter
wait_for pane "line [hello there]"
tmux -L "$socket" resize-window -x 90 -y 28
tmux -L "$socket" send-keys Enter
wait_for pane "size 28 90"
tmux -L "$socket" send-keys Enter
# The door has ended: the menu again, painted whole over a cleared screen
# (the door's lines are gone), at most 10 s after.
expected=$(printf '  Open\n  Quit')
for _ in $(seq 200); do
  pane=$(tmux -L "$socket" capture-pane -p | sed '/^$/d')
  [ "$pane" != "$expected" ] || break
  sleep 0.05
done
[ "$pane" = "$expected" ] || { echo "not the menu again:"; printf '%s\n' "$pane"; exit 1; }
tmux -L "$socket" send-keys q
wait_for log "cancelled"
echo "a door through the telnet client: its size, type, line and resize, then the menu again"
