// The served tests' listener: a port taken between its choice and the
// listener's bind is given up for another, and a listener that cannot start
// for another reason says why.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/peer.h"

namespace lightbar::testing {
namespace {

const std::string SOCKET_ACTIVATE = SOCKET_ACTIVATE_PROGRAM;

// A loopback socket listening on a port of its own; its port.
int listening_socket(int& fd)
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

TEST(SocketActivate, APortTakenMeanwhileIsGivenUpForAnother)
{
    int holder = -1;
    const int taken = listening_socket(holder);
    ASSERT_GT(taken, 0);
    std::vector<int> chosen;
    int free_port = -1;
    auto choose = [&] {
        int port = chosen.empty() ? taken : (free_port = free_loopback_port());
        chosen.push_back(port);
        return port;
    };
    int port = -1;
    std::string error;
    auto listener = socket_activate(SOCKET_ACTIVATE, {"/bin/echo", "served"}, port, error, choose);
    ASSERT_TRUE(listener) << error;
    EXPECT_EQ(chosen, (std::vector<int>{taken, free_port}));
    EXPECT_EQ(port, free_port);
    Peer caller(connect_loopback(port, Milliseconds(5000)));
    ASSERT_TRUE(caller.read_to_end());
    EXPECT_EQ(caller.received(), "served\n");
    ::close(holder);
}

TEST(SocketActivate, AListenerThatCannotStartForAnotherReasonSaysWhyAtOnce)
{
    int tries = 0;
    int port = -1;
    std::string error;
    auto listener = socket_activate(SOCKET_ACTIVATE, {"/bin/true"}, port, error, [&] {
        ++tries;
        return 70000;  // no port at all
    });
    EXPECT_FALSE(listener);
    EXPECT_EQ(tries, 1);
    EXPECT_NE(error.find("Numerical result out of range"), std::string::npos) << error;
}

}  // namespace
}  // namespace lightbar::testing
