// The SSH engine on libssh's server API, built as a module of its own
// (remote/ssh_engine.h says why): key exchange,
// authentication (anonymous, or against a file of users with crypt(3)
// hashes), one session channel with a pty and a shell, and the channel's
// data as the caller's keys and the menu's output.
//
// libssh reads and writes a descriptor of its own; here that is one end of
// a socket pair whose other end this session holds, so that, as for
// telnet, bytes off the caller's connection go in through receive(), the
// bytes for the wire come out of outgoing(), and the connection keeps the
// socket, the wait and the write timeout.  Output the client's window has
// no room for yet is kept (waiting_for_room()) until a window adjustment
// comes in: no write ever waits on the client inside libssh.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remote/ssh_engine.h"
#include "session/pacing.h"

struct ssh_bind_struct;
struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_message_struct;
struct ssh_event_struct;

namespace lightbar::remote {

// The host keys and the users, loaded once (before privileges are dropped).
// The process becomes non-dumpable as the keys are loaded.
class LibsshServer : public SshServerEngine {
public:
    LibsshServer() = default;
    ~LibsshServer() override;
    LibsshServer(const LibsshServer&) = delete;
    LibsshServer& operator=(const LibsshServer&) = delete;

    // False, with the one-line reason in `error` (naming the file), when a
    // key is missing, unreadable, protected by a passphrase or no key, or
    // the users file cannot be read or has a malformed line.
    bool load(const SshSettings& settings, std::string& error) override;
    std::unique_ptr<SshSessionEngine> session() const override;

    const SshSettings& settings() const { return settings_; }
    // Whether `user` may log in with `password`.
    bool admits(const std::string& user, const std::string& password) const;
    bool anonymous() const { return settings_.users_file.empty(); }

    ssh_bind_struct* bind() const { return bind_; }

private:
    SshSettings settings_;
    ssh_bind_struct* bind_ = nullptr;
    std::vector<std::pair<std::string, std::string>> users_;  // name, crypt(3) hash
};

class LibsshSession : public SshSessionEngine {
public:
    // Answers one caller with the keys of `server`, which outlives it.
    explicit LibsshSession(const LibsshServer& server);
    ~LibsshSession() override;
    LibsshSession(const LibsshSession&) = delete;
    LibsshSession& operator=(const LibsshSession&) = delete;

    // Makes the session's state and queues the server's version line: in
    // the process that serves the caller (the exchange's secrets are made
    // there, never shared with a process forked from the same one).
    void open() override;
    void receive(std::string_view bytes, std::string& keys) override;
    // Kept until the shell is open, then sent as the channel's data as far
    // as the client's window allows.
    void encode(std::string_view bytes) override;
    std::string& outgoing() override { return outgoing_; }
    bool broken() const override { return broken_; }
    bool hung_up() const override;
    bool waiting_for_room() const override { return shell_ && !pending_.empty(); }
    bool take_resized() override;
    // The terminal the client asked for with its pty and has resized since;
    // settled once the shell is open (nothing more is told before a resize).
    CallerTerminal terminal() const override;
    void close(int status) override;
    bool closed() const override;
    bool logged_in() const override { return shell_; }

    // Why the connection was dropped, when broken().
    const std::string& fault() const override { return fault_; }
    const std::string& user() const override { return user_; }
    const std::string& term() const override { return term_; }
    int columns() const override { return columns_; }
    int rows() const override { return rows_; }

private:
    static int on_message(ssh_session_struct* session, ssh_message_struct* message, void* self);
    int message(ssh_message_struct* message);
    bool authenticate(ssh_message_struct* message);
    bool channel_request(ssh_message_struct* message);
    void fail(const std::string& why);
    void pump();
    void drain();
    void send_pending();

    const LibsshServer& server_;
    ssh_session_struct* session_ = nullptr;
    ssh_event_struct* event_ = nullptr;
    ssh_channel_struct* channel_ = nullptr;
    int ours_ = -1;    // this side of the pair: the caller's bytes in, the wire's out
    int theirs_ = -1;  // libssh's side
    bool exchanged_ = false;
    bool authenticated_ = false;
    bool pty_ = false;
    bool shell_ = false;
    bool broken_ = false;
    bool resized_ = false;
    unsigned resizes_ = 0;  // window changes told
    bool closing_ = false;
    bool disconnected_ = false;  // the client said it disconnects
    int failures_ = 0;
    std::string fault_;
    std::string user_;
    std::string asking_;  // whose password the keyboard-interactive prompt asks
    std::string term_;
    int columns_ = 0;
    int rows_ = 0;
    std::string outgoing_;
    std::string pending_;  // the menu's output, not yet in the channel
};

}  // namespace lightbar::remote
