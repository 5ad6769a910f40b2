// What the SSH side of a connection is made of, as a program that loads it
// sees it.  The engine (remote/libssh_session.h, on libssh) is a module of
// its own, lib/lightbar/lightbar-ssh.so beside the program, loaded only by
// a run or a listener that answers SSH: libssh brings OpenSSL's and
// Kerberos's libraries along, and a listener that has them mapped pays for
// them in every fork of a caller's process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "remote/protocol_session.h"

namespace lightbar::remote {

// What a listener or a run on a connection answers SSH callers with.
struct SshSettings {
    std::vector<std::string> host_keys;  // private key files
    std::string users_file;              // "": anyone, with any password or none
    double login_timeout = 30;           // seconds from connect to the shell
    int most_failures = 3;               // failed passwords before the connection is dropped
};

// One caller's SSH session.
class SshSessionEngine : public ProtocolSession {
public:
    // Why the connection was dropped, when broken().
    virtual const std::string& fault() const = 0;
    virtual const std::string& user() const = 0;
    virtual const std::string& term() const = 0;
    virtual int columns() const = 0;
    virtual int rows() const = 0;
};

// The host keys and the users; the sessions of its callers.
class SshServerEngine {
public:
    virtual ~SshServerEngine() = default;
    virtual bool load(const SshSettings& settings, std::string& error) = 0;
    virtual std::unique_ptr<SshSessionEngine> session() const = 0;
};

}  // namespace lightbar::remote

// The module's one entry: a new engine, the caller's to delete.
extern "C" lightbar::remote::SshServerEngine* lightbar_ssh_server_engine();
