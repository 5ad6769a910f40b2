// The SSH session behind a caller's connection, against libssh's own
// client on the other end of a socket pair: the login up to the shell, the
// user name and the terminal; the menu's output as the channel's data,
// within the client's window; a client that stops taking it in ends the
// session by the write timeout, and nothing waits on it for longer.
#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "remote/connection.h"
#include "remote/ssh_session.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/caller_terminal.h"

namespace lightbar::remote {
namespace {

using testing::ScratchDirTest;

// What the client got, and libssh's error when it could not log in.
struct ClientResult {
    std::string received;
    std::string fault;
};

// A libssh client on `fd`, in a thread of its own: logs in as "ada" with
// no password, asks for an 80x25 xterm and a shell, changes its window to
// `resize` when given, then reads `want` bytes (none: reads nothing) and
// leaves once `done` is set.
class Client {
public:
    Client(int fd, size_t want, const std::atomic<bool>& done, ClientResult& result,
           std::pair<int, int> resize = {0, 0})
        : received(result.received),
          fault(result.fault),
          thread_([this, fd, want, &done, resize] { run(fd, want, done, resize); })
    {
    }
    ~Client() { thread_.join(); }

private:
    std::string& received;
    std::string& fault;

    void run(int fd, size_t want, const std::atomic<bool>& done, std::pair<int, int> resize)
    {
        ssh_session session = ssh_new();
        bool off = false;
        int strict = 0;
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off);
        ssh_options_set(session, SSH_OPTIONS_FD, &fd);
        ssh_options_set(session, SSH_OPTIONS_HOST, "caller");
        ssh_options_set(session, SSH_OPTIONS_USER, "ada");
        ssh_options_set(session, SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict);
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        ssh_channel channel = nullptr;
        if (ssh_connect(session) != SSH_OK || ssh_userauth_none(session, nullptr) != SSH_AUTH_SUCCESS ||
            !(channel = ssh_channel_new(session)) || ssh_channel_open_session(channel) != SSH_OK ||
            ssh_channel_request_pty_size(channel, "xterm", 80, 25) != SSH_OK ||
            ssh_channel_request_shell(channel) != SSH_OK) {
            fault = ssh_get_error(session);
        } else if (resize.first && ssh_channel_change_pty_size(channel, resize.first, resize.second) != SSH_OK) {
            fault = ssh_get_error(session);
        } else {
            char buffer[16384];
            while (received.size() < want) {
                int got = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 10000);
                if (got <= 0)
                    break;
                received.append(buffer, static_cast<size_t>(got));
            }
        }
        while (!done)
            std::this_thread::yield();
        if (channel)
            ssh_channel_free(channel);
        ssh_disconnect(session);
        ssh_free(session);
    }
    std::thread thread_;
};

class SshSessionTest : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        ssh_key key = nullptr;
        ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
        std::string path = dir_ + "/host_key";
        ASSERT_EQ(ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str()), SSH_OK);
        ssh_key_free(key);
        SshSettings settings;
        settings.host_keys = {path};
        std::string error;
        ASSERT_TRUE(server_.load(settings, error)) << error;
    }

    SshServer server_;
};

TEST_F(SshSessionTest, TheMenuGoesOutWithinTheWindowAndAStalledClientTimesOut)
{
    // More than the client's first window: it has to be adjusted on the way.
    std::string paint;
    for (int i = 0; paint.size() < 300000; ++i)
        paint += "\x1b[" + std::to_string(i % 25 + 1) + ";1Hline " + std::to_string(i) + "\r\n";
    struct Case {
        const char* name;
        size_t client_reads;
        session::SessionEnd ends;
    };
    const Case cases[] = {
        {"the client reads it all", paint.size(), session::SessionEnd::none},
        {"the client reads nothing", 0, session::SessionEnd::write_timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        int ours = fds[0];  // the client's end, fds[1], is closed by its session
        session::EventLoop loop;
        loop.watch_input(ours);
        auto* ssh = server_.session().release();
        Connection connection(ours, std::unique_ptr<ProtocolSession>(ssh), loop, std::chrono::milliseconds(500));
        connection.read_from(ours);
        std::atomic<bool> done{false};
        ClientResult result;
        std::optional<Client> client;
        client.emplace(fds[1], c.client_reads, done, result);
        connection.open();
        std::string why;
        bool in = connection.log_in(session::Clock::now() + std::chrono::seconds(20), why);
        EXPECT_TRUE(in) << why << " " << ssh->fault();
        EXPECT_EQ(ssh->user(), "ada");
        EXPECT_EQ(ssh->term(), "xterm");
        EXPECT_EQ(ssh->columns(), 80);
        EXPECT_EQ(ssh->rows(), 25);
        EXPECT_EQ(ssh->terminal(), (CallerTerminal{80, 25, 0, "xterm", true, true}));
        auto start = session::Clock::now();
        connection.send(paint);
        EXPECT_EQ(loop.end_reason(), c.ends);
        // However it ended, the send waited no longer than the timeout allows.
        EXPECT_LT(session::Clock::now() - start, std::chrono::seconds(15));
        // Output the window had no room for is still kept, never forced on it.
        EXPECT_EQ(ssh->waiting_for_room(), c.client_reads == 0);
        done = true;
        client.reset();  // joined
        EXPECT_EQ(result.fault, "");
        if (c.client_reads)
            EXPECT_TRUE(result.received == paint) << result.received.size() << " of " << paint.size() << " bytes";
        else
            EXPECT_EQ(result.received, "");
    }
}

TEST_F(SshSessionTest, TheTerminalIsThePtysAndFollowsTheWindowChanges)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int ours = fds[0];
    session::EventLoop loop;
    loop.watch_input(ours);
    auto* ssh = server_.session().release();
    Connection connection(ours, std::unique_ptr<ProtocolSession>(ssh), loop, std::chrono::milliseconds(5000));
    connection.read_from(ours);
    // Nothing is settled before the shell.
    EXPECT_FALSE(ssh->terminal().type_settled);
    EXPECT_FALSE(ssh->terminal().size_settled);
    std::atomic<bool> done{false};
    ClientResult result;
    std::optional<Client> client;
    client.emplace(fds[1], 0, done, result, std::pair<int, int>{132, 43});
    connection.open();
    std::string why;
    auto deadline = session::Clock::now() + std::chrono::seconds(20);
    ASSERT_TRUE(connection.log_in(deadline, why)) << why << " " << ssh->fault();
    // The window change comes after the shell: read until it is in.
    std::string keys;
    while (ssh->terminal().resizes == 0 && session::Clock::now() < deadline) {
        if (!loop.wait(deadline).input)
            continue;
        char buffer[16384];
        ssize_t got = ::read(ours, buffer, sizeof buffer);
        if (got <= 0)
            break;
        connection.decode(std::string_view(buffer, static_cast<size_t>(got)), keys);
    }
    EXPECT_EQ(ssh->terminal(), (CallerTerminal{132, 43, 1, "xterm", true, true}));
    EXPECT_EQ(keys, "");
    done = true;
    client.reset();
    EXPECT_EQ(result.fault, "");
}

}  // namespace
}  // namespace lightbar::remote
