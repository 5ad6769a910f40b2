// The first bytes of a caller who came through no balancer, on a loopback
// TCP connection read as a session reads it (the bytes taken off the socket,
// or looked at and kept there): the start of a PROXY header is held until
// it is one (refused, nothing handed on) or none, or until the wait is over;
// a balancer's caller and every later byte go on untouched.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "serve/first_bytes.h"

namespace lightbar::serve {
namespace {

using namespace std::string_literals;

// A loopback TCP connection: the caller's end and the session's.
struct Connection {
    int caller = -1;
    int session = -1;
    Connection()
    {
        int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (::bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(listening, 1) == 0 &&
            ::getsockname(listening, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
            caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(caller, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
                session = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        }
        ::close(listening);
    }
    ~Connection()
    {
        for (int fd : {caller, session})
            if (fd >= 0)
                ::close(fd);
    }
    void send(const std::string& bytes) const
    {
        EXPECT_EQ(::send(caller, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // Sends `bytes` once the session's end waits for more than it holds
    // (it wakes its reader only then).
    std::thread send_once_waited_for(const std::string& bytes) const
    {
        return std::thread([this, bytes] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int low = 1;
            socklen_t size = sizeof low;
            while (low <= 1 && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
                ::getsockopt(session, SOL_SOCKET, SO_RCVLOWAT, &low, &size);
            }
            send(bytes);
        });
    }
};

// The decoder after the guard: every byte it is given is a key.
struct Keys : session::InputDecoder {
    bool decode(std::string_view read, std::string& keys) override
    {
        keys.append(read);
        return true;
    }
};

const std::string V2 = "\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c\xc6\x12\x00\x07\xc6\x12\x00\x01\x9d\x78\x00\x17"s;

TEST(FirstBytes, TheStartOfAProxyHeaderIsHeldUntilItIsOneOrNone)
{
    enum class Rest { none, before, while_waiting };
    struct Case {
        const char* name;
        std::string first;  // on the socket before the session reads
        std::string rest;   // sent after it
        Rest when;
        bool from_balancer;
        bool refused;
    };
    const Case cases[] = {
        {"v1 split", "PROX", "Y TCP4 198.18.0.7 198.18.0.1 40312 23\r\n", Rest::while_waiting, false, true},
        {"v2 split", V2.substr(0, 5), V2.substr(5), Rest::while_waiting, false, true},
        {"v1 there", "PROX", "Y TCP4 198.18.0.7 198.18.0.1 40312 23\r\n", Rest::before, false, true},
        {"no header after all", "PRO", "MPT", Rest::while_waiting, false, false},
        {"a key at once", "o", "", Rest::none, false, false},
        {"nothing more comes", "\r\n", "", Rest::none, false, false},
        {"from a balancer", "PROX", "Y TCP4 198.18.0.7 198.18.0.1 40312 23\r\n", Rest::before, true, false},
    };
    for (bool kept : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kept ? ", kept on the socket" : ", taken off it"));
            Connection connection;
            ASSERT_GE(connection.session, 0);
            Caller caller{"198.18.0.7", 40312, 1, Transport::telnet, c.from_balancer};
            FirstBytesGuard guard(caller);
            Keys next;
            session::InputDecoder& decoder = guard.ahead_of(next, connection.session, kept);
            // Taken off the socket, the first bytes leave nothing there to
            // wait beside: the rest is simply there, or not, after them.
            Rest when = !kept && c.when == Rest::while_waiting ? Rest::before : c.when;
            connection.send(c.first);
            if (when == Rest::before)
                connection.send(c.rest);
            // What a session reads first: what is there, whole; or, kept,
            // its first byte (the rest of it stays on the socket).
            char buffer[64];
            ssize_t got = ::recv(connection.session, buffer, kept ? 1 : c.first.size(), kept ? MSG_PEEK : 0);
            ASSERT_EQ(got, kept ? 1 : static_cast<ssize_t>(c.first.size()));
            std::thread rest;
            if (when == Rest::while_waiting)
                rest = connection.send_once_waited_for(c.rest);
            std::string keys;
            bool went_on = decoder.decode(std::string_view(buffer, static_cast<size_t>(got)), keys);
            if (rest.joinable())
                rest.join();
            EXPECT_EQ(went_on, !c.refused);
            EXPECT_EQ(guard.refused(), c.refused);
            EXPECT_EQ(keys, c.refused ? "" : std::string(buffer, static_cast<size_t>(got)));
            // The wait is over with it: later bytes, whatever they are, go on.
            int low = 0;
            socklen_t size = sizeof low;
            ::getsockopt(connection.session, SOL_SOCKET, SO_RCVLOWAT, &low, &size);
            EXPECT_EQ(low, 1);
            if (!c.refused) {
                keys.clear();
                EXPECT_TRUE(decoder.decode("PROXY ", keys));
                EXPECT_EQ(keys, "PROXY ");
            }
        }
    }
    const calls::CallEnd ending = FirstBytesGuard(Caller{}).ending();
    EXPECT_EQ(calls::call_line({"198.18.0.7", 40312, 1}, ending.ending, ending.detail, 0.5, ending.note),
              "198.18.0.7 port 40312 node 1: refused (a PROXY header from an address not allowed to send one), "
              "0.500 s");
}

}  // namespace
}  // namespace lightbar::serve
