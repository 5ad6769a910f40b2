// The first bytes of a call from a caller who came through no balancer.
// Such a caller may not start its connection with a PROXY header: it would
// be naming another caller.  The listener looks at the bytes already there
// when it takes the caller in; this looks, in the caller's own process, at
// first bytes that come only once the call has started (the menu painted).
// It stands between the connection's socket and the decoder that makes keys
// of its bytes: while the first bytes may still start a signature of either
// version they are held, FIRST_BYTES_WAIT at most, for the rest.  A whole
// signature ends the call as refused, no key taken; bytes that start none,
// the end of the wait, the caller's close or a caught signal let them on as
// they are.  Only the call's first bytes are looked at, once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "calls/ending.h"
#include "serve/listener.h"
#include "serve/proxy_header.h"
#include "session/session_keys.h"

namespace lightbar::serve {

// A balancer sends its header in one write: a part that comes on its own
// is followed by the rest within a round trip.  A caller's own first key
// that happens to start a signature ("P", or Enter sent as CR LF) is late by
// at most this, so it stays well under a second.
constexpr std::chrono::milliseconds FIRST_BYTES_WAIT(500);

class FirstBytesGuard : public session::InputDecoder {
public:
    // `caller` (whoever is calling at the time the first bytes come: a
    // prepared session's caller is filled in when it arrives) stays the
    // owner's.
    explicit FirstBytesGuard(const Caller& caller) : caller_(caller) {}

    // The caller's bytes from `in` (a socket) go through this on to `next`,
    // which stays the owner's; `kept`: the bytes handed on stay on the
    // socket until they are taken (session::SessionKeys::keep_type_ahead).
    session::InputDecoder& ahead_of(session::InputDecoder& next, int in, bool kept);

    bool decode(std::string_view read, std::string& keys) override;

    // Whether the call was refused for its first bytes, and its ending then.
    bool refused() const { return refused_; }
    calls::CallEnd ending() const { return {calls::Ending::refused, "", FOREIGN_PROXY_HEADER}; }

private:
    // Whether `read`, the first bytes, start a signature, once what follows
    // them tells or the wait is over.
    bool starts_header(std::string_view read) const;
    // Waits until more than `waiting` bytes are on the socket; false when
    // the deadline or a caught signal came first.
    bool more_comes(size_t waiting, std::chrono::steady_clock::time_point deadline) const;

    const Caller& caller_;
    session::InputDecoder* next_ = nullptr;
    int in_ = -1;
    bool kept_ = false;
    bool looked_ = false;
    bool refused_ = false;
};

}  // namespace lightbar::serve
