// The PC's colour numbers and the terminal's colour digits name the same
// eight colours in two orders: red and blue change places.  The one table
// of that order, for the plug-in's colour sequences and for the hosts that
// read those sequences back.  Freestanding: compiled with g++ -m16 too.
#pragma once

// The terminal's colour digit ('0' to '7') of each PC colour number 0-7.
constexpr char COLOUR_DIGIT[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// The PC colour number of a terminal colour digit 0-7, and the digit of a
// PC colour number: the order is its own inverse, so one look-up serves both.
constexpr int exchange_colour_order(int number) { return COLOUR_DIGIT[number & 7] - '0'; }
