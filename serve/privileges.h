// Who the listener of `lightbar serve` runs as: the user named, with its
// groups, once the sockets are bound; never root, nor with root's group.
#pragma once

#include <string>

namespace lightbar::serve {

// Becomes `user` with its groups, or stays (not as root): "" or why not.
std::string drop_privileges(const std::string& user);

}  // namespace lightbar::serve
