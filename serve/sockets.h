// The listening sockets of `lightbar serve`: those systemd passes, those
// bound from the addresses named, and the addresses they show.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lightbar::serve {

bool is_listening_socket(int fd);
// The sockets systemd passed this process (LISTEN_PID, LISTEN_FDS, from
// descriptor 3 on), non-blocking and close-on-exec, appended to `fds`; the
// variables are then removed so sessions never see them.  False, with
// `error`, for a passed descriptor that is no listening socket.  `names`
// gets each one's name (FileDescriptorName=, LISTEN_FDNAMES), "" for none.
bool passed_sockets(std::vector<int>& fds, std::vector<std::string>& names, std::string& error);
// The names of the sockets systemd passes this process, one per socket
// ("" for none), the environment left as it is.
std::vector<std::string> passed_socket_names();
// A non-blocking listening socket bound to ADDR:PORT or [ADDR6]:PORT (IPv6
// only); -1 with `error`.
int bind_address(const std::string& text, std::string& error);
// "ADDR:PORT" ("[ADDR6]:PORT") of a socket's own end.
std::string local_address_text(int fd);
uint16_t peer_port(const sockaddr_storage& address);

}  // namespace lightbar::serve
