// The web side of a connection: a browser's HTTP request is answered with
// the bundled page (and the files it loads), or upgraded to a WebSocket
// that carries the caller's keys one way and what the menu paints the
// other.
//
// The request line and headers are read here, at most WEB_REQUEST_MAX_BYTES
// of them; the handshake's SHA-1 and base64 are nettle's.  Framing is
// wslay's (RFC 6455, strict where it should be: an unmasked client frame
// closes with 1002, a text message that is not UTF-8 with 1007, a message
// over WEB_MESSAGE_MAX_BYTES with 1009; pings are answered).  Keys arrive as
// text (or binary) messages; output leaves as binary messages, always
// UTF-8: bytes that are UTF-8 pass unchanged, every other byte is its code
// page 437 character.
//
// No input/output happens here, as for telnet: bytes go in through
// receive() and encode(), and the bytes for the wire collect in outgoing().
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "remote/protocol_session.h"

struct wslay_event_context;

namespace lightbar::remote {

inline constexpr size_t WEB_REQUEST_MAX_BYTES = 8192;
inline constexpr size_t WEB_MESSAGE_MAX_BYTES = 4096;
// The request is to be whole by the first tick, as a balancer's PROXY
// header is; then a quiet WebSocket is pinged at every tick.
inline constexpr int WEB_REQUEST_SECONDS = 5;
inline constexpr int WEB_PING_SECONDS = 30;
// The page's terminal (web/index.html), whatever the browser's window.
inline constexpr int WEB_COLUMNS = 80;
inline constexpr int WEB_ROWS = 25;

// The files a browser may fetch, by path ("/" is the page): their bytes,
// or where they are read from when asked for.
struct WebFile {
    std::string content_type;
    std::string bytes;
    std::string source;
};
using WebFiles = std::map<std::string, WebFile>;

// The folder of the bundled page beside this program, installed or in the
// build tree; "" when there is none.
std::string bundled_web_dir();

// `bytes` as UTF-8: well-formed sequences unchanged, every other byte its
// code page 437 character.
std::string utf8_or_cp437(std::string_view bytes);

// What a web connection needs: the files it serves and the origins a
// WebSocket is accepted from (empty: the page's own host).
struct WebSetup {
    WebFiles files;
    std::vector<std::string> origins;
    // Reads a file's `source` into `bytes`; false when it cannot be read.
    std::function<bool(const std::string& source, std::string& bytes)> read;
};

// Every regular file of `dir` under "/NAME", index.html under "/" too, read
// only when a browser asks for it (a WebSocket's connection needs none);
// false, with the reason in `error`, when `dir` cannot be read or has no
// index.html.
bool load_web_files(const std::string& dir, WebSetup& setup, std::string& error);

// The bundled page's files (bundled_web_dir()) in `setup`, and the origins
// a WebSocket is accepted from (comma-separated; "": the page's own host);
// false, with the reason in `error`, when the page is not installed or
// cannot be read.
bool load_bundled_page(std::string_view origins, WebSetup& setup, std::string& error);

// The value of Sec-WebSocket-Accept for the client's Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);

class WebSession : public ProtocolSession {
public:
    // A WebSocket is accepted from the setup's origins; with none given,
    // from the page's own host (http:// or https:// and the request's Host).
    explicit WebSession(const WebSetup& setup);
    ~WebSession() override;
    WebSession(const WebSession&) = delete;
    WebSession& operator=(const WebSession&) = delete;

    void receive(std::string_view bytes, std::string& keys) override;
    // Output before the WebSocket is open is kept and sent as the first
    // message once it is.
    void encode(std::string_view bytes) override;
    std::string& outgoing() override { return outgoing_; }
    // The client's fault: a request refused (an HTTP error status), or the
    // WebSocket closed for a frame that broke the protocol.
    bool broken() const override { return state_ == State::done && fault_; }
    // A file answered, or the WebSocket closed by either side.
    bool finished() const override { return state_ == State::done && !fault_; }
    // The page's terminal: xterm.js, fixed at 80x25 (the page never resizes
    // it and tells no size), which emulates xterm with 256 colours.
    CallerTerminal terminal() const override
    {
        return CallerTerminal{WEB_COLUMNS, WEB_ROWS, 0, "xterm-256color", true, true};
    }
    // The menu ended: a normal closure (the run's status is not told).
    void close(int status) override;
    // A request not whole by the first tick is refused (408); on an open
    // WebSocket, a tick with nothing from the client since the last one
    // sends a ping.
    void tick() override;

    // The HTTP status answered (101 for the WebSocket), 0 before.
    int status() const { return status_; }

    // The WebSocket is open: its upgrade was answered elsewhere (by the
    // listener, which took the request off the connection).
    void upgraded();
    // What a caller whose WebSocket is open is sent for `output` of the
    // menu: its binary messages, as encode() makes them.
    static std::string frames_of(const WebSetup& setup, std::string_view output);
    // The answer to `request` when it is a whole request (its head ends it,
    // nothing after) for the WebSocket that the setup takes: the 101 and its
    // headers; "" for any other request, which is left to a session.
    static std::string upgrade_answer(const WebSetup& setup, std::string_view request);

private:
    enum class State { request, websocket, done };
    struct Callbacks;

    void request_complete(std::string_view head);
    void answer(int status, std::string_view extra_headers, std::string_view body, std::string_view type);
    void open_websocket(std::string_view key);
    void start_frames();
    void frames_in(std::string_view bytes, std::string& keys);
    void frames_out();

    const WebSetup& setup_;
    State state_ = State::request;
    int status_ = 0;
    std::string request_;       // the request so far
    std::string held_;          // output before the WebSocket opened
    std::string outgoing_;
    wslay_event_context* ws_ = nullptr;
    std::string_view input_;    // bytes for wslay, during receive()
    std::string* keys_ = nullptr;
    bool failed_ = false;       // wslay found the client's frames faulty
    bool fault_ = false;        // the connection ended for a fault of the client's
    bool heard_ = false;        // a frame came since the last tick
};

}  // namespace lightbar::remote
