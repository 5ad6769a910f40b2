// The SSH side of a connection: key exchange, authentication (anonymous,
// or against a file of users with crypt(3) hashes), one session channel
// with a pty and a shell, and the channel's data as the caller's keys and
// the menu's output, behind the protocol face as telnet is.  The engine is
// loaded when the first server is (remote/ssh_engine.h).
#pragma once

#include <memory>
#include <string>

#include "remote/ssh_engine.h"

namespace lightbar::remote {

using SshSession = SshSessionEngine;

// The host keys and the users, loaded once (before privileges are dropped).
// The process becomes non-dumpable as the keys are loaded.
class SshServer {
public:
    SshServer();
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // False, with the one-line reason in `error` (naming the file), when
    // the engine is not installed beside this program, a key is missing,
    // unreadable, protected by a passphrase or no key, or the users file
    // cannot be read or has a malformed line.
    bool load(const SshSettings& settings, std::string& error);
    const SshSettings& settings() const { return settings_; }
    // A session for one caller, answered with this server's keys (the
    // server outlives it): made and opened in the process that serves the
    // caller, so that no other caller's process shares its secrets.
    std::unique_ptr<SshSession> session() const { return engine_->session(); }

private:
    SshSettings settings_;
    std::unique_ptr<SshServerEngine> engine_;
};

}  // namespace lightbar::remote
