// Callers over SSH end to end: the real lightbar binary, `run --ssh` on a
// connection handed on by systemd-socket-activate and `serve --listen-ssh`,
// with the OpenSSH client and PuTTY's plink on a pseudo-terminal, anonymous
// and with a users file; refused requests, failed passwords and callers
// that never log in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/peer.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/served_call.h"

namespace lightbar::testing {
namespace {

const std::string MENU = std::string(LIGHTBAR_SOURCE_DIR) + "/examples/menu.cfg";

// The start of a key exchange as a client makes it, byte for byte the same
// every time (one client key, one cookie): the server's signature of the
// exchange's hash comes back.  Ed25519 signs deterministically, so two
// signatures differ exactly when the two exchanges' hashes (the session
// identifiers) do.
std::string ssh_string(const std::string& text)
{
    uint32_t n = static_cast<uint32_t>(text.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + text;
}

std::string ssh_packet(const std::string& payload)
{
    size_t padding = 8 - (5 + payload.size()) % 8;
    if (padding < 4)
        padding += 8;
    uint32_t length = static_cast<uint32_t>(1 + payload.size() + padding);
    return std::string{char(length >> 24), char(length >> 16), char(length >> 8), char(length)} + char(padding) +
           payload + std::string(padding, '\0');
}

uint32_t be32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// The exchange hash's signature the server at `port` sends; "" when none came.
std::string exchange_signature(int port)
{
    std::string kexinit = std::string(1, '\x14') + std::string(16, '\x5a');
    for (const char* names : {"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
                              "hmac-sha2-256", "none", "none", "", ""})
        kexinit += ssh_string(names);
    kexinit += std::string(5, '\0');
    std::string client_key(32, '\x09');
    Peer peer(connect_loopback(port, Milliseconds(5000)));
    peer.send("SSH-2.0-probe\r\n" + ssh_packet(kexinit) + ssh_packet("\x1e" + ssh_string(client_key)));
    // After the version line: packets, until the exchange's reply (31).
    std::string signature;
    peer.read_until([&](const std::string& got) {
        size_t at = got.find("\r\n");
        if (at == std::string::npos)
            return false;
        for (at += 2; at + 5 <= got.size();) {
            size_t end = at + 4 + be32(got, at);
            if (end > got.size())
                return false;
            if (got[at + 5] == '\x1f') {
                size_t field = at + 6;
                for (int skip = 0; skip < 2 && field + 4 <= end; ++skip)
                    field += 4 + be32(got, field);
                if (field + 4 <= end)
                    signature = got.substr(field + 4, be32(got, field));
                return true;
            }
            at = end;
        }
        return false;
    });
    return signature;
}

// What answers the callers: a run for each connection, or the listener.
enum class Host { run, serve };

class OverSsh : public ScratchDirTest, public ::testing::WithParamInterface<Host> {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // The listener's user (nobody, when the test runs as root) writes
        // the results.
        ::chmod(dir_.c_str(), 0755);
        key_ = dir_ + "/host_key";
        ChildResult made = run_command({SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-f", key_});
        ASSERT_EQ(made.status, 0) << made.err;
        ChildResult print = run_command({SSH_KEYGEN, "-l", "-E", "sha256", "-f", key_ + ".pub"});
        ASSERT_EQ(print.status, 0) << print.err;
        // "256 SHA256:... comment (ED25519)"
        size_t from = print.out.find(' ') + 1;
        fingerprint_ = print.out.substr(from, print.out.find(' ', from) - from);
        result_ = dir_ + "/result";
    }

    // The listener, starting `lightbar run --ssh` with `options` for each
    // connection, or `lightbar serve --listen-ssh` with them; false when it
    // did not start.
    bool listen(const std::vector<std::string>& options = {})
    {
        if (GetParam() == Host::serve) {
            results_ = dir_ + "/results";
            ::mkdir(results_.c_str(), 0777);
            ::chmod(results_.c_str(), 0777);
            std::vector<std::string> args = {MENU, "--listen-ssh", "127.0.0.1:0", "--host-key", key_,
                                             "--result-dir", results_};
            args.insert(args.end(), options.begin(), options.end());
            served_ = std::make_unique<Listener>(args);
            port_ = served_->port();
            EXPECT_GT(port_, 0) << served_->process().err();
            return port_ > 0;
        }
        std::vector<std::string> command = {BINARY, "run", "--ssh", MENU, "--host-key", key_, "--result", result_};
        command.insert(command.end(), options.begin(), options.end());
        std::string error;
        listener_ = socket_activate(SOCKET_ACTIVATE_PROGRAM, command, port_, error);
        EXPECT_TRUE(listener_) << error;
        return listener_ != nullptr;
    }

    // The keys the last call handed back: the run's --result, or the one
    // result file the listener's calls wrote.
    std::string result() const
    {
        if (GetParam() == Host::run)
            return read_file(result_);
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(results_))
            files.push_back(entry.path().string());
        EXPECT_EQ(files.size(), 1u);
        return files.size() == 1 ? read_file(files[0]) : "";
    }

    void forget_result() const
    {
        if (GetParam() == Host::run)
            std::remove(result_.c_str());
        else
            for (const auto& entry : std::filesystem::directory_iterator(results_))
                std::filesystem::remove(entry.path());
    }

    std::string host_err() { return served_ ? served_->process().err() : listener_->err(); }

    std::vector<std::string> ssh(const std::vector<std::string>& more) const
    {
        std::vector<std::string> args = {SSH_CLIENT, "-p", std::to_string(port_), "-F", "/dev/null",
                                         "-o", "StrictHostKeyChecking=no", "-o",
                                         "UserKnownHostsFile=" + dir_ + "/known_hosts", "-o", "LogLevel=ERROR",
                                         "-o", "PubkeyAuthentication=no"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::vector<std::string> plink(const std::vector<std::string>& more) const
    {
        std::vector<std::string> args = {PLINK_CLIENT, "-ssh", "-batch", "-hostkey", fingerprint_,
                                         "-P", std::to_string(port_)};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The first paint on `client`'s screen, Down, Enter: "s" handed back,
    // the client ends with status 0 and `said` on standard error (plink
    // always names the user).
    void choose_second_item(PtyRun& client, const std::string& said = "")
    {
        ASSERT_TRUE(client.wait_for([](const VtermScreen& s) {
            return s.text(3, 2, 11) == "Open a file" && s.text(3, 3, 4) == "Save" && s.text(3, 6, 4) == "Quit";
        }, 10000)) << client.screen().all_text() << client.err() << host_err();
        int highlight = client.screen().cell(3, 2).background;
        ASSERT_NE(client.screen().cell(3, 3).background, highlight);
        client.send("\x1b[B");
        ASSERT_TRUE(client.wait_for([&](const VtermScreen& s) {
            return s.cell(3, 3).background == highlight && s.cell(3, 2).background != highlight;
        })) << client.screen().all_text();
        client.send("\r");
        ASSERT_TRUE(client.wait_exit(10000));
        EXPECT_EQ(client.status(), 0);
        EXPECT_EQ(client.err(), said);
        EXPECT_EQ(result(), "s");
    }

    std::string key_, fingerprint_, result_, results_;
    int port_ = -1;
    std::unique_ptr<ChildProcess> listener_;
    std::unique_ptr<Listener> served_;
};

std::string host_name(const ::testing::TestParamInfo<Host>& info)
{
    return info.param == Host::run ? "Run" : "Serve";
}

INSTANTIATE_TEST_SUITE_P(Hosts, OverSsh, ::testing::Values(Host::run, Host::serve), host_name);

TEST_P(OverSsh, BothClientsSeeTheMenuAndChoose)
{
    ASSERT_TRUE(listen());
    {
        SCOPED_TRACE("ssh");
        PtyRun client;
        ASSERT_TRUE(client.start(ssh({"-tt", "guest@127.0.0.1"}), Stdout::terminal));
        choose_second_item(client);
    }
    forget_result();
    {
        SCOPED_TRACE("plink");
        PtyRun client;
        ASSERT_TRUE(client.start(plink({"-t", "guest@127.0.0.1"}), Stdout::terminal));
        choose_second_item(client, "Using username \"guest\".\r\n");
    }
    if (GetParam() == Host::serve) {
        // A line for each call, on the line each took in turn.
        std::vector<std::string> logged = served_->lines(3);
        ASSERT_EQ(logged.size(), 3u) << served_->process().err();
        for (size_t i = 1; i < 3; ++i)
            EXPECT_TRUE(std::regex_match(logged[i], std::regex(R"(lightbar: 127\.0\.0\.1 port \d+ node 1: chosen "s", T s)")))
                << logged[i];
    }
}

TEST_P(OverSsh, AChangeOfTheWindowRepaints)
{
    ASSERT_TRUE(listen());
    PtyRun client;
    ASSERT_TRUE(client.start(ssh({"-tt", "guest@127.0.0.1"}), Stdout::terminal));
    ASSERT_TRUE(client.wait_for([](const VtermScreen& s) { return s.text(3, 6, 4) == "Quit"; }, 10000))
        << client.screen().all_text();
    // The first item is painted first: after this point it shows again only
    // in a repaint.
    size_t painted = client.terminal_bytes().size();
    client.resize(30, 100);
    // The whole screen again, from its first item to its last.
    auto after = [&] { return client.terminal_bytes().substr(painted); };
    ASSERT_TRUE(client.wait_for([&](const VtermScreen&) {
        return after().find("Open a file") != std::string::npos && after().find("Quit") != std::string::npos;
    })) << after();
    client.send("\x1b");
    ASSERT_TRUE(client.wait_exit(10000));
    EXPECT_EQ(client.status(), 130);  // the run's exit status is the session's
}

TEST_P(OverSsh, WithAUsersFileTheRightPasswordLogsIn)
{
    // crypt(3) SHA-512 of "sesame", salt "lightbar"
    ChildResult hash = run_command({"/usr/bin/openssl", "passwd", "-6", "-salt", "lightbar", "sesame"});
    ASSERT_EQ(hash.status, 0) << hash.err;
    std::string users = write("users", "# who may call\nada:" + hash.out);
    ASSERT_TRUE(listen({"--ssh-users", users}));
    {
        SCOPED_TRACE("the right password");
        PtyRun client;
        ASSERT_TRUE(client.start(plink({"-t", "-pw", "sesame", "ada@127.0.0.1"}), Stdout::terminal));
        // plink answers the password prompt itself, and says so.
        choose_second_item(client, "Using username \"ada\".\r\n"
                                   "Keyboard-interactive authentication prompts from server:\r\n"
                                   "End of keyboard-interactive prompts from server\r\n");
    }
    {
        SCOPED_TRACE("a user not in the file");
        PtyRun client;
        ASSERT_TRUE(client.start(plink({"-t", "-pw", "sesame", "eve@127.0.0.1"}), Stdout::terminal));
        ASSERT_TRUE(client.wait_exit(10000));
        EXPECT_NE(client.status(), 0);
    }
}

TEST_P(OverSsh, WrongPasswordsEndTheConnection)
{
    std::string users = write("users", "ada:$6$lightbar$nothing.matches.this\n");
    ASSERT_TRUE(listen({"--ssh-users", users}));
    PtyRun client;
    ASSERT_TRUE(client.start(ssh({"-tt", "-o", "NumberOfPasswordPrompts=10", "ada@127.0.0.1"}), Stdout::terminal));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        size_t asked = attempt;
        ASSERT_TRUE(client.wait_for([&](const VtermScreen& s) {
            std::string text = s.all_text();
            size_t count = 0;
            for (size_t at = text.find("Password:"); at != std::string::npos; at = text.find("Password:", at + 1))
                ++count;
            return count >= asked;
        }, 10000)) << client.screen().all_text();
        client.send("wrong\r");
    }
    // Dropped after the third: the client is not asked a fourth time.
    ASSERT_TRUE(client.wait_exit(10000)) << client.screen().all_text();
    EXPECT_EQ(client.status(), 255);
    std::string text = client.screen().all_text();
    size_t asked = 0;
    for (size_t at = text.find("Password:"); at != std::string::npos; at = text.find("Password:", at + 1))
        ++asked;
    EXPECT_EQ(asked, 3u) << text;
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* said;  // all of the client's standard error (LogLevel=ERROR leaves the refusal only)
    int status;        // the client's
};

// Agent forwarding and environment variables are asked for without an
// answer wanted: refused just the same, but the client cannot tell.
TEST_P(OverSsh, RequestsBesideTheShellAreRefused)
{
    ASSERT_TRUE(listen({"--login-timeout", "5"}));
    const Refusal cases[] = {
        {"exec", {"-T", "guest@127.0.0.1", "ls"}, "exec request failed on channel 0\r\n", 255},
        {"subsystem", {"-T", "-s", "guest@127.0.0.1", "sftp"}, "subsystem request failed on channel 0\r\n", 255},
        {"direct forwarding", {"-W", "127.0.0.1:9", "guest@127.0.0.1"}, "stdio forwarding failed\r\n", 255},
        {"remote forwarding",
         {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "40999:127.0.0.1:9", "guest@127.0.0.1"},
         "Error: remote port forwarding failed for listen port 40999\r\n", 255},
        // The menu goes on without it; the client's input ends, a hang-up.
        {"X11", {"-T", "-X", "guest@127.0.0.1"}, "X11 forwarding request failed on channel 0\r\n", 3},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        std::vector<std::string> args = {"/usr/bin/env", "DISPLAY=:7"};
        for (const std::string& arg : ssh(refusal.args))
            args.push_back(arg);
        ChildProcess client(args, ChildProcess::Input::pipe);
        client.close_input();
        ChildEnd end = client.wait(Milliseconds(15000));
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, refusal.status);
        EXPECT_EQ(client.err(), refusal.said);
    }
}

TEST_P(OverSsh, CallersThatNeverReachTheShellAreDroppedInTime)
{
    ASSERT_TRUE(listen({"--login-timeout", "2"}));
    {
        SCOPED_TRACE("a TCP client that says nothing");
        Peer peer(connect_loopback(port_, Milliseconds(5000)));
        ASSERT_TRUE(peer.read_to_end(Milliseconds(8000))) << "still open";
        // The server's version line and nothing else.
        EXPECT_TRUE(std::regex_match(peer.received(), std::regex("SSH-2\\.0-libssh_[0-9.]+\r\n")))
            << peer.received();
    }
    {
        SCOPED_TRACE("ssh -N: logged in, no session");
        ChildProcess client(ssh({"-N", "guest@127.0.0.1"}), ChildProcess::Input::pipe);
        ChildEnd end = client.wait(Milliseconds(8000));
        ASSERT_TRUE(end.exited) << "still connected";
        EXPECT_EQ(end.exit_code, 255);
    }
}

// The same client bytes twice: each caller's exchange is its own.
TEST_P(OverSsh, EachCallerHasASessionIdentifierOfItsOwn)
{
    ASSERT_TRUE(listen());
    std::string first = exchange_signature(port_);
    std::string second = exchange_signature(port_);
    // Each an Ed25519 signature blob: the name, then 64 bytes.
    const std::string NAME = ssh_string("ssh-ed25519") + ssh_string(std::string(64, ' ')).substr(0, 4);
    ASSERT_EQ(first.size(), NAME.size() + 64);
    ASSERT_EQ(second.size(), NAME.size() + 64);
    EXPECT_EQ(first.substr(0, NAME.size()), NAME);
    EXPECT_EQ(second.substr(0, NAME.size()), NAME);
    EXPECT_NE(first, second);
}

// A door through the SSH channel: on a terminal of its own with the
// client's size and type, told the caller's name, then the menu again.
// Doors are the listener's.
using DoorOverSsh = OverSsh;
INSTANTIATE_TEST_SUITE_P(Listener, DoorOverSsh, ::testing::Values(Host::serve), host_name);

TEST_P(DoorOverSsh, RunsInTheChannelAndTheMenuComesBack)
{
    ASSERT_TRUE(listen({"--on-choice", "echo \"door for $LIGHTBAR_USER: $LIGHTBAR_KEY, $TERM, $(stty size)\"; read line"}));
    PtyRun client;
    ASSERT_TRUE(client.start(ssh({"-tt", "ada@127.0.0.1"}), Stdout::terminal));
    ASSERT_TRUE(client.wait_for([](const VtermScreen& s) { return s.text(3, 6, 4) == "Quit"; }, 10000))
        << client.screen().all_text() << host_err();
    client.send("\x1b[B\r");
    const std::string said = "door for ada: s, xterm, " + std::to_string(client.screen().rows()) + " " +
                             std::to_string(client.screen().columns());
    ASSERT_TRUE(client.wait_for([&](const VtermScreen& s) { return s.all_text().find(said) != std::string::npos; },
                                10000))
        << client.screen().all_text() << host_err();
    client.send("\r");
    ASSERT_TRUE(client.wait_for([](const VtermScreen& s) {
        return s.text(3, 6, 4) == "Quit" && s.all_text().find("door for") == std::string::npos;
    }, 10000)) << client.screen().all_text();
    client.send("\x1b");
    ASSERT_TRUE(client.wait_exit(10000));
    EXPECT_EQ(client.status(), 130);
    EXPECT_EQ(client.err(), "");
    std::vector<std::string> logged = served_->lines(2);
    ASSERT_EQ(logged.size(), 2u) << served_->process().err();
    EXPECT_TRUE(std::regex_match(logged[1], std::regex(R"(lightbar: 127\.0\.0\.1 port \d+ node 1: cancelled, T s)")))
        << logged[1];
    EXPECT_EQ(result(), "s\x1b");
}

TEST_P(OverSsh, HostKeysThatCannotBeUsedAreRefusedAtTheStart)
{
    std::string locked = dir_ + "/locked_key";
    ASSERT_EQ(run_command({SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "secret", "-f", locked}).status, 0);
    std::string junk = write("junk_key", "not a key\n");
    const std::pair<std::string, std::string> cases[] = {
        {dir_ + "/missing", "lightbar: --host-key " + dir_ + "/missing: No such file or directory\n"},
        {locked, "lightbar: --host-key " + locked + ": the key is protected by a passphrase\n"},
        {junk, "lightbar: --host-key " + junk + ": not a private key libssh can read\n"},
    };
    for (const auto& [key, said] : cases) {
        SCOPED_TRACE(key);
        ChildProcess run(GetParam() == Host::run
                             ? std::vector<std::string>{BINARY, "run", "--ssh", MENU, "--host-key", key}
                             : std::vector<std::string>{BINARY, "serve", MENU, "--listen-ssh", "127.0.0.1:0",
                                                        "--host-key", key},
                         ChildProcess::Input::pipe);
        run.close_input();
        ChildEnd end = run.wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 2);
        EXPECT_EQ(run.err(), said);
    }
}

}  // namespace
}  // namespace lightbar::testing
