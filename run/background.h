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

// The art of the file `path` read and checked, its messages without the
// file's name: the error ("offset N: ...", or why the file cannot be read)
// with the art left empty, or good art's warning (bytes 0x80-0x9F that
// terminals taking 8-bit controls would act on).
struct BackgroundArt {
    bool read = false;  // the file was read: an error is then the art's
    std::string art;
    std::string error;
    std::string warning;
};
BackgroundArt background_art(const std::string& path);

}  // namespace lightbar::run
