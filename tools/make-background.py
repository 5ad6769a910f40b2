#!/usr/bin/env python3
"""Writes examples/background.ans, the art drawn behind examples/menu.cfg.

A double-line panel holds the three menus (items at columns 3, 20 and 42,
rows 2 to 6): a heading for each menu in the top border above its items,
thin rules between the menus, a lit bar to the right of the last one, and a
line of key hints under the panel.  Cells behind the items stay blank, so
the items read as they do on a bare screen.

The art is code page 437 text with colour and cursor-position sequences,
then Ctrl+Z and a SAUCE record.  Usage: tools/make-background.py [OUT]
"""
import sys

COLUMNS, ROWS = 80, 25

# Code page 437.
H2, V2 = 0xCD, 0xBA                           # double lines
TOP_LEFT, TOP_RIGHT = 0xC9, 0xBB
BOTTOM_LEFT, BOTTOM_RIGHT = 0xC8, 0xBC
DOWN_TEE, UP_TEE = 0xD1, 0xCF                 # single line off a double one
LEFT_CAP, RIGHT_CAP = 0xB5, 0xC6              # double line into a single one
V1 = 0xB3
SHADES = [0xB0, 0xB1, 0xB2, 0xDB]             # light, medium, dark, full
MIDDLE_DOT = 0xFA

# Renditions, as the digits of an SGR sequence.
FRAME = "0;34"        # blue
HEADING = "1;37"      # white
TITLE = "1;36"        # light cyan
RULE = "1;30"         # dark grey
HINT = "0;37"         # light grey
HINT_KEY = "1;37"
BAR_DIM = "0;34"
BAR_LIT = "1;34"      # light blue

PANEL_TOP, PANEL_BOTTOM = 1, 8
RULES = (16, 39)                              # between the menus
HEADINGS = ((3, "File"), (20, "Edit"), (42, "Help"))
HINT_ROW = 9

screen = [[(0x20, HINT) for _ in range(COLUMNS)] for _ in range(ROWS)]
drawn = [0] * ROWS                            # columns drawn on each row


def put(row, column, byte, rendition):
    screen[row - 1][column - 1] = (byte, rendition)
    drawn[row - 1] = max(drawn[row - 1], column)


def text(row, column, string, rendition):
    for i, character in enumerate(string.encode("cp437")):
        put(row, column + i, character, rendition)


# The panel.
for column in range(1, COLUMNS + 1):
    put(PANEL_TOP, column, H2, FRAME)
    put(PANEL_BOTTOM, column, H2, FRAME)
for row in range(PANEL_TOP + 1, PANEL_BOTTOM):
    put(row, 1, V2, FRAME)
    put(row, COLUMNS, V2, FRAME)
    for column in RULES:
        put(row, column, V1, RULE)
put(PANEL_TOP, 1, TOP_LEFT, FRAME)
put(PANEL_TOP, COLUMNS, TOP_RIGHT, FRAME)
put(PANEL_BOTTOM, 1, BOTTOM_LEFT, FRAME)
put(PANEL_BOTTOM, COLUMNS, BOTTOM_RIGHT, FRAME)
for column in RULES:
    put(PANEL_TOP, column, DOWN_TEE, FRAME)
    put(PANEL_BOTTOM, column, UP_TEE, FRAME)

# A heading over each menu's items, and the title at the right.
for column, heading in HEADINGS:
    text(PANEL_TOP, column - 1, " " + heading + " ", HEADING)
title = " lightbar "
title_column = COLUMNS - 2 - len(title)
put(PANEL_TOP, title_column - 1, LEFT_CAP, FRAME)
text(PANEL_TOP, title_column, title, TITLE)
put(PANEL_TOP, title_column + len(title), RIGHT_CAP, FRAME)

# The lit bar: shades rising to full and falling again.
bar = SHADES + [SHADES[-1]] * 7 + SHADES[::-1]
bar_column = COLUMNS - 1 - len(bar) - 1
for i, shade in enumerate(bar):
    put(4, bar_column + i, shade, BAR_LIT)
    put(3, bar_column + i, SHADES[0], BAR_DIM)
    put(5, bar_column + i, SHADES[0], BAR_DIM)

# The key hints, centred under the panel.
hints = [("Cursor keys", " move"), ("Enter", " or a hotkey chooses"), ("Esc", " leaves")]
length = sum(len(k) + len(d) for k, d in hints) + 3 * (len(hints) - 1)
column = (COLUMNS - length) // 2 + 1
for i, (key, does) in enumerate(hints):
    if i:
        text(HINT_ROW, column, " ", HINT)
        put(HINT_ROW, column + 1, MIDDLE_DOT, RULE)
        text(HINT_ROW, column + 2, " ", HINT)
        column += 3
    text(HINT_ROW, column, key, HINT_KEY)
    text(HINT_ROW, column + len(key), does, HINT)
    column += len(key) + len(does)

# The bytes: each drawn row from its first column, a rendition only where it
# changes, blank cells at a row's end left out.
art = bytearray(b"\x1b[0m")
rendition = None
for row in range(1, ROWS + 1):
    if not drawn[row - 1]:
        continue
    art += b"\x1b[%d;1H" % row
    for byte, cell_rendition in screen[row - 1][: drawn[row - 1]]:
        if cell_rendition != rendition:
            art += b"\x1b[" + cell_rendition.encode() + b"m"
            rendition = cell_rendition
        art.append(byte)
art += b"\x1b[0m"


def field(value, size):
    data = value.encode("cp437")
    assert len(data) <= size
    return data + b" " * (size - len(data))


sauce = (b"SAUCE00"
         + field("lightbar menu panel", 35)
         + field("lightbar", 20)
         + field("lightbar examples", 20)
         + b"20261222"
         + len(art).to_bytes(4, "little")
         + bytes([1, 1])                      # character data, ANSi
         + COLUMNS.to_bytes(2, "little")
         + ROWS.to_bytes(2, "little")
         + bytes(4)                           # TInfo3, TInfo4
         + bytes([0])                         # no comment lines
         + bytes([0])                         # flags
         + bytes(22))                         # font name
assert len(sauce) == 128

out = sys.argv[1] if len(sys.argv) > 1 else "examples/background.ans"
with open(out, "wb") as f:
    f.write(bytes(art) + b"\x1a" + sauce)
