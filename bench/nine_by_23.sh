# Sourced by the benchmarks' scripts.
# write_nine_by_23 FILE: nine menus of 23 items, the most a configuration
# holds, each item's hotkey its letter in lower case.
write_nine_by_23() {
  {
    printf 'foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 9\n'
    for m in 1 2 3 4 5 6 7 8 9; do
      printf 'menux%d = %d\nmenuy%d = 2\nmenu%ditems = 23\n' "$m" $((1 + (m - 1) * 8)) "$m" "$m"
      for l in A B C D E F G H I J K L M N O P Q R S T U V W; do
        printf 'menu%d_%s = M%d%s\nkey%d_%s = %s\n' "$m" "$l" "$m" "$l" "$m" "$l" "$(printf %s "$l" | tr A-Z a-z)"
      done
    done
  } >"$1"
}

# What a served caller of that menu gets around the menu's own bytes: the
# telnet opening with the screen cleared and the cursor hidden before the
# first paint, and after the last, the cursor shown on the lowest item's
# row (24) and a new line.
SERVED_OPENING='\377\373\001\377\373\003\377\375\003\033[0m\033[?1l\033>\033[2J\033[H\033[?25l'
SERVED_CLOSING='\033[0m\033[?25h\033[24;1H\r\n'
