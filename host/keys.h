// Keys as the menu knows them, shared by the plug-in and every host: the
// key codes, the final letters of the ESC "[" sequences the menu decodes,
// and the plain characters that move the bar or are ignored.  Hosts that
// translate a terminal's keys, take keys from a console or check a
// configuration's hotkeys use these, so that a key means one thing
// everywhere.
#pragma once

#include "host/build_target.h"

// A key: 0 for none, a plain character as its 8-bit code widened with its
// sign, an extended key as its PC scan code x 256.
typedef int16_t KeyCode;

enum : KeyCode {
    KEY_NONE = 0,
    KEY_CTRL_C = 3,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_CTRL_S = 19,  // DC3: hands back two carriage returns
    KEY_ESC = 27,
    KEY_SPACE = 32,
    KEY_SEMICOLON = 59,  // ignored by the menu
    KEY_F1 = 0x3B00,
    KEY_HOME = 0x4700,
    KEY_UP = 0x4800,
    KEY_LEFT = 0x4B00,
    KEY_RIGHT = 0x4D00,
    KEY_END = 0x4F00,
    KEY_DOWN = 0x5000,
};

// Empty polls the menu makes after a lone ESC before it takes it as the
// Escape key itself.
constexpr int16_t ESC_WAIT_POLLS = 1000;

// How long the menu's wait after a lone ESC (its ESC_WAIT_POLLS empty
// polls) lasts on every host, each host pacing its empty polls to it: long
// enough for the rest of an arrow that a slow link split, short enough for
// the Escape key.
constexpr uint32_t ESC_WAIT_MICROSECONDS = 140000;

// Empty polls after a key that a host answers in time before a poll may
// wait for input as long as it takes; also the empty polls a scripted run
// gets once its input has ended, so that a pending ESC wait completes.
constexpr int16_t FAST_POLLS = 2000;

// The digits that move the bar as the arrows do (the numeric keypad's
// arrows with Num Lock on).
enum : KeyCode {
    KEY_DIGIT_UP = '8',
    KEY_DIGIT_DOWN = '2',
    KEY_DIGIT_LEFT = '4',
    KEY_DIGIT_RIGHT = '6',
};

// The second byte of a cursor-key sequence, and the final letters after
// it that the menu decodes.
constexpr char CSI_BRACKET = '[';
enum : char {
    CSI_FINAL_UP = 'A',
    CSI_FINAL_DOWN = 'B',
    CSI_FINAL_RIGHT = 'C',
    CSI_FINAL_LEFT = 'D',
    CSI_FINAL_HOME = 'H',
    CSI_FINAL_END = 'K',
};

// The extended key a final letter stands for; 0 for a letter the menu does
// not decode.
constexpr KeyCode key_for_final(char letter)
{
    return letter == CSI_FINAL_UP ? KEY_UP
         : letter == CSI_FINAL_DOWN ? KEY_DOWN
         : letter == CSI_FINAL_RIGHT ? KEY_RIGHT
         : letter == CSI_FINAL_LEFT ? KEY_LEFT
         : letter == CSI_FINAL_HOME ? KEY_HOME
         : letter == CSI_FINAL_END ? KEY_END
         : KEY_NONE;
}

// A plain character that moves the bar: a move key is never handed back.
constexpr bool is_move_character(KeyCode key)
{
    return key == KEY_DIGIT_UP || key == KEY_DIGIT_DOWN || key == KEY_DIGIT_LEFT ||
           key == KEY_DIGIT_RIGHT || key == KEY_TAB || key == KEY_SPACE;
}
