// Art behind the menu: an ANSI art file sent before the first paint, read
// and checked before anything is drawn.
#pragma once

#include <string>

namespace lightbar::run {

// The art of the file `path` ("": none, and `art` is left empty), the
// bytes to send as they are in the file (before any character set is
// applied); false after one line on standard error ("lightbar: FILE:
// offset N: ...") when it cannot be read or is no plausible art.
bool background_read(const std::string& path, std::string& art);
// The same, saying nothing: "" when it was read, otherwise the line
// ("FILE: offset N: ...") that background_read would write.
std::string background_error(const std::string& path, std::string& art);

}  // namespace lightbar::run
