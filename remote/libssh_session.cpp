#include "remote/libssh_session.h"

#include <crypt.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

// The message form of libssh's server API answers every request of the
// client from one place, refusals included; parts of it are marked
// deprecated in favour of callbacks, which cannot refuse some requests.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace lightbar::remote {
namespace {

// libssh asks for a passphrase through this; a key that needs one is
// refused (a listener has no one to ask).
int no_passphrase(const char*, char*, size_t, int, int, void* asked)
{
    *static_cast<bool*>(asked) = true;
    return -1;
}

bool load_key(ssh_bind bind, const std::string& path, std::string& error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    bool asked = false;
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, no_passphrase, &asked, &key) != SSH_OK) {
        error = path + (asked ? ": the key is protected by a passphrase" : ": not a private key libssh can read");
        return false;
    }
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        ssh_key_free(key);
        error = path + ": " + ssh_get_error(bind);
        return false;
    }
    return true;
}

}  // namespace

LibsshServer::~LibsshServer()
{
    if (bind_)
        ssh_bind_free(bind_);
}

bool LibsshServer::load(const SshSettings& settings, std::string& error)
{
    settings_ = settings;
    if (settings.host_keys.empty()) {
        error = "--host-key: an SSH listener needs at least one host key";
        return false;
    }
    // The host keys must not end up in a core dump.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    bind_ = ssh_bind_new();
    bool off = false;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &off);
    for (const std::string& path : settings.host_keys)
        if (!load_key(bind_, path, error)) {
            error = "--host-key " + error;
            return false;
        }
    if (settings.users_file.empty())
        return true;
    std::ifstream users(settings.users_file);
    if (!users) {
        error = "--ssh-users " + settings.users_file + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(users, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos || colon + 1 == line.size()) {
            error = "--ssh-users " + settings.users_file + " line " + std::to_string(number) +
                    ": not NAME:HASH";
            return false;
        }
        users_.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    return true;
}

bool LibsshServer::admits(const std::string& user, const std::string& password) const
{
    if (anonymous())
        return true;
    for (const auto& [name, hash] : users_) {
        if (name != user)
            continue;
        struct crypt_data data;
        std::memset(&data, 0, sizeof data);
        const char* made = crypt_r(password.c_str(), hash.c_str(), &data);
        return made && made[0] != '*' && hash == made;
    }
    return false;
}

LibsshSession::LibsshSession(const LibsshServer& server) : server_(server) {}

void LibsshSession::open()
{
    if (session_ || broken_)
        return;
    int pair[2];
    session_ = ssh_new();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0 || !session_) {
        fail(std::string("no socket pair: ") + std::strerror(errno));
        return;
    }
    ours_ = pair[0];
    theirs_ = pair[1];
    bool off = false;
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &off);
    if (ssh_bind_accept_fd(server_.bind(), session_, theirs_) != SSH_OK) {
        fail(ssh_get_error(server_.bind()));
        return;
    }
    ssh_set_blocking(session_, 0);
    ssh_set_auth_methods(session_, server_.anonymous()
                                       ? SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE
                                       : SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
    ssh_set_message_callback(session_, &LibsshSession::on_message, this);
    pump();
}

LibsshSession::~LibsshSession()
{
    if (event_)
        ssh_event_free(event_);
    if (session_)
        ssh_free(session_);  // closes libssh's side of the pair
    else if (theirs_ >= 0)
        ::close(theirs_);
    if (ours_ >= 0)
        ::close(ours_);
}

void LibsshSession::fail(const std::string& why)
{
    if (!broken_)
        fault_ = why;
    broken_ = true;
}

void LibsshSession::receive(std::string_view bytes, std::string& keys)
{
    if (broken_ || !session_)
        return;
    while (!bytes.empty()) {
        ssize_t put = ::send(ours_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN) {
            pump();  // libssh takes in what it was given, which makes room
            continue;
        }
        if (put <= 0) {
            fail(std::string("the socket pair failed: ") + std::strerror(errno));
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    pump();
    if (channel_ && !broken_) {
        char buffer[4096];
        int got;
        while ((got = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0)) > 0)
            keys.append(buffer, static_cast<size_t>(got));
    }
    send_pending();
}

void LibsshSession::encode(std::string_view bytes)
{
    pending_.append(bytes);
    send_pending();
}

void LibsshSession::send_pending()
{
    if (!shell_ || broken_ || closing_)
        return;
    while (!pending_.empty()) {
        uint32_t room = ssh_channel_window_size(channel_);
        if (room == 0)
            break;
        size_t part = std::min<size_t>(pending_.size(), room);
        int wrote = ssh_channel_write(channel_, pending_.data(), static_cast<uint32_t>(part));
        if (wrote < 0) {
            fail(ssh_get_error(session_));
            break;
        }
        if (wrote == 0)
            break;
        pending_.erase(0, static_cast<size_t>(wrote));
    }
    // What libssh could not put in the pair yet it sends as the pair is
    // drained.
    pump();
}

void LibsshSession::pump()
{
    if (broken_ || disconnected_ || !session_)
        return;
    if (!exchanged_) {
        int rc = ssh_handle_key_exchange(session_);
        if (rc == SSH_AGAIN) {
            drain();
            return;
        }
        if (rc != SSH_OK) {
            drain();
            fail(std::string("key exchange: ") + ssh_get_error(session_));
            return;
        }
        exchanged_ = true;
        event_ = ssh_event_new();
        ssh_event_add_session(event_, session_);
    }
    // Everything the pair holds is taken in; what libssh answers is taken
    // out, until neither moves.
    for (int round = 0; round < 64 && !broken_; ++round) {
        if (ssh_event_dopoll(event_, 0) == SSH_ERROR) {
            drain();
            fail(ssh_get_error(session_));
            return;
        }
        size_t before = outgoing_.size();
        drain();
        char probe;
        bool more_in = ::recv(theirs_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        if (outgoing_.size() == before && !more_in)
            break;
    }
    if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR))
        disconnected_ = true;
}

void LibsshSession::drain()
{
    char buffer[16384];
    for (;;) {
        ssize_t got = ::recv(ours_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            outgoing_.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return;
    }
}

int LibsshSession::on_message(ssh_session, ssh_message message, void* self)
{
    return static_cast<LibsshSession*>(self)->message(message) ? 0 : 1;
}

// True when answered here; false: refused with libssh's default answer.
int LibsshSession::message(ssh_message message)
{
    switch (ssh_message_type(message)) {
    case SSH_REQUEST_AUTH:
        return authenticate(message);
    case SSH_REQUEST_CHANNEL_OPEN:
        if (authenticated_ && !channel_ && ssh_message_subtype(message) == SSH_CHANNEL_SESSION) {
            channel_ = ssh_message_channel_request_open_reply_accept(message);
            return channel_ != nullptr;
        }
        return false;  // forwardings, X11, a second session
    case SSH_REQUEST_CHANNEL:
        return channel_request(message);
    default:
        return false;  // global requests (remote forwarding) and the rest
    }
}

bool LibsshSession::authenticate(ssh_message message)
{
    const char* user = ssh_message_auth_user(message);
    std::string name = user ? user : "";
    bool admitted = false;
    switch (ssh_message_subtype(message)) {
    case SSH_AUTH_METHOD_NONE:
        admitted = server_.anonymous();
        break;
    case SSH_AUTH_METHOD_PASSWORD: {
        const char* password = ssh_message_auth_password(message);
        admitted = server_.admits(name, password ? password : "");
        if (!admitted)
            ++failures_;
        break;
    }
    case SSH_AUTH_METHOD_INTERACTIVE:
        if (!ssh_message_auth_kbdint_is_response(message)) {
            asking_ = name;  // the answer names no user
            const char* prompts[] = {"Password: "};
            char echo[] = {0};
            ssh_message_auth_interactive_request(message, "", "", 1, prompts, echo);
            return true;
        }
        {
            const char* answer = ssh_userauth_kbdint_getnanswers(session_) == 1
                                     ? ssh_userauth_kbdint_getanswer(session_, 0)
                                     : nullptr;
            name = asking_;
            admitted = answer && server_.admits(name, answer);
            if (!admitted)
                ++failures_;
        }
        break;
    default:
        break;  // public keys are not taken
    }
    if (admitted) {
        authenticated_ = true;
        user_ = name;
        ssh_message_auth_reply_success(message, 0);
        return true;
    }
    if (failures_ >= server_.settings().most_failures) {
        ssh_disconnect(session_);
        drain();
        fail("too many failed passwords");
        return true;
    }
    ssh_message_auth_set_methods(message, server_.anonymous()
                                              ? SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD |
                                                    SSH_AUTH_METHOD_INTERACTIVE
                                              : SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
    return false;  // the default answer: failure, with the methods left
}

bool LibsshSession::channel_request(ssh_message message)
{
    if (!channel_ || ssh_message_channel_request_channel(message) != channel_)
        return false;
    switch (ssh_message_subtype(message)) {
    case SSH_CHANNEL_REQUEST_PTY:
        if (pty_ || shell_)
            return false;
        pty_ = true;
        term_ = ssh_message_channel_request_pty_term(message) ? ssh_message_channel_request_pty_term(message) : "";
        columns_ = ssh_message_channel_request_pty_width(message);
        rows_ = ssh_message_channel_request_pty_height(message);
        ssh_message_channel_request_reply_success(message);
        return true;
    case SSH_CHANNEL_REQUEST_SHELL:
        if (shell_)
            return false;
        shell_ = true;
        ssh_message_channel_request_reply_success(message);
        return true;
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
        columns_ = ssh_message_channel_request_pty_width(message);
        rows_ = ssh_message_channel_request_pty_height(message);
        resized_ = true;
        ++resizes_;
        return true;  // asks for no answer
    default:
        return false;  // exec, subsystem, env, X11, agent, signals
    }
}

bool LibsshSession::hung_up() const
{
    return disconnected_ || (channel_ && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)));
}

bool LibsshSession::take_resized()
{
    bool was = resized_;
    resized_ = false;
    return was;
}

CallerTerminal LibsshSession::terminal() const
{
    CallerTerminal told;
    told.columns = columns_;
    told.rows = rows_;
    told.resizes = resizes_;
    told.type = term_;
    told.type_settled = told.size_settled = shell_;
    return told;
}

void LibsshSession::close(int status)
{
    if (broken_ || closing_ || !channel_)
        return;
    send_pending();
    closing_ = true;
    ssh_channel_request_send_exit_status(channel_, status);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    pump();
    drain();
}

bool LibsshSession::closed() const
{
    // libssh counts the channel closed once ours is sent; the client has
    // answered when it has disconnected (or the connection ends, which the
    // connection sees).
    return broken_ || disconnected_ || !channel_;
}

std::unique_ptr<SshSessionEngine> LibsshServer::session() const
{
    return std::make_unique<LibsshSession>(*this);
}

}  // namespace lightbar::remote

// What a program that loads this module asks it for.
extern "C" lightbar::remote::SshServerEngine* lightbar_ssh_server_engine()
{
    return new lightbar::remote::LibsshServer();
}
