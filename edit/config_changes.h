// A configuration file changed in place: only the lines whose values
// changed are rewritten, each keeping its name, spacing and line end; keys
// the file lacks are added beside the other lines of their menu (or at the
// end), and keys no longer loaded (an item or a menu removed) are taken
// out.  Every other byte stays as the writer left it.
#pragma once

#include <string>

#include "edit/layout.h"

namespace lightbar::edit {

// `text` is the file as read, `before` what the plug-in loaded from it and
// `after` the layout wanted: the file that loads `after`.  With `after`
// equal to `before` it is `text` byte for byte.
std::string changed_file(const std::string& text, const Layout& before, const Layout& after);

}  // namespace lightbar::edit
