// One descriptor travelling beside a message on a local socket
// (SCM_RIGHTS): the one way a process here hands another an open file, a
// connection or a terminal.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace lightbar::descriptors {

// Sends `parts` (`count` of them) on `socket` as one message, with
// `passed` beside it unless it is -1; sent again when interrupted.  What
// sendmsg returns with `flags`.
ssize_t send_passing(int socket, const struct iovec* parts, size_t count, int passed, int flags);

// Receives one message into `parts`; the descriptor beside it, if one
// came, is put in `passed` (close-on-exec), else -1.  Received again when
// interrupted.  What recvmsg returns with `flags`.
ssize_t receive_passed(int socket, struct iovec* parts, size_t count, int flags, int& passed);

}  // namespace lightbar::descriptors
