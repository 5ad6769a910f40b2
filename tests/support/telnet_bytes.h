// Telnet's protocol bytes, spelt out so that the tests' expectations read
// as the wire does: B(IAC WILL "\x01") is the three bytes of WILL ECHO.
#pragma once

#include <string>

#define IAC "\xff"
#define DONT "\xfe"
#define DO "\xfd"
#define WONT "\xfc"
#define WILL "\xfb"
#define SB "\xfa"
#define SE "\xf0"

namespace lightbar::testing {
inline std::string bytes(const char* text, size_t size) { return std::string(text, size); }
}  // namespace lightbar::testing

// The bytes of a literal, NUL bytes included.
#define B(literal) ::lightbar::testing::bytes(literal, sizeof(literal) - 1)
