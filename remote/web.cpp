/*
 * Answers one HTTP request on a connection: with a file of the web page, with an error, or by
 * upgrading to a WebSocket whose messages bring keys in and carry the menu's output out. A session
 * starts in the request state, where receive() gathers bytes until the blank line and
 * request_complete() judges them. The outcome is either answer(), which ends in the done state, or
 * open_websocket(), after which wslay does the framing. wslay reaches the session only through the
 * callbacks, which read input_, fill keys_ and append to outgoing_. Output encoded before the
 * upgrade waits in held_. The loaders prepare the WebSetup that sessions are made with.
 */
#include "remote/web.h"

#include <dirent.h>
#include <limits.h>
#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <utility>

#include "screenmodel/safe_text.h"
#include "terminal/charset.h"

namespace lightbar::remote {
namespace {

// Fixed by the WebSocket standard (RFC 6455). Browsers compute the accept header with the same
// value and refuse the connection on a mismatch.
constexpr std::string_view WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string lower(std::string_view text)
{
    std::string out(text);
    // tolower() is undefined for negative values, which a plain char above 127 may be, hence the
    // cast to unsigned char.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text, valid only as long as that text is.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Whether the comma-separated list `value` holds `token`, in any case.
bool has_token(std::string_view value, std::string_view token)
{
    // Only the list is lowered, so `token` must be given in lower case. With "keep-alive, Upgrade"
    // and "upgrade", the first piece fails, the comma is cut off, and " Upgrade" matches once
    // trimmed and lowered.
    while (!value.empty()) {
        size_t comma = value.find(',');
        if (lower(trimmed(value.substr(0, comma))) == token)
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

const char* reason_of(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 505: return "HTTP Version Not Supported";
    }
    return "Error";
}

// Suffixes are compared with their case, so PAGE.HTML goes out as application/octet-stream.
std::string content_type_of(const std::string& name)
{
    auto ends = [&](std::string_view suffix) {
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends(".html"))
        return "text/html; charset=utf-8";
    if (ends(".js"))
        return "text/javascript; charset=utf-8";
    if (ends(".css"))
        return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// A Sec-WebSocket-Key is the base64 of 16 bytes.
bool valid_key(std::string_view key)
{
    // Sixteen bytes are five groups of three (20 characters) and one byte over (2 characters and
    // "=="), 24 in all. The length is tested first because substr(22) throws on a shorter string.
    if (key.size() != 24 || key.substr(22) != "==")
        return false;
    return std::all_of(key.begin(), key.begin() + 22, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    });
}

}  // namespace

// Well-formed UTF-8 passes unchanged, and a byte that is not part of any is taken as a CP437
// character and written as UTF-8. No state is kept between calls, so all bytes of one character
// have to come in the same call.
std::string utf8_or_cp437(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        size_t start = at;
        if (screenmodel::next_utf8(bytes, at) == screenmodel::INVALID_UTF8)
            terminal::append_utf8(out, terminal::cp437_code_point(static_cast<unsigned char>(bytes[start])));
        else
            out.append(bytes.substr(start, at - start));
    }
    return out;
}

// Records names and paths, not contents: `bytes` stays empty and `source` tells the session to
// read the file at each request. Subfolders are not entered. A request's path is only looked up
// among these keys and never joined to `dir`, so a name not listed here gets a 404.
bool load_web_files(const std::string& dir, WebSetup& setup, std::string& error)
{
    DIR* folder = ::opendir(dir.c_str());
    if (!folder) {
        error = dir + ": cannot read the web page's folder";
        return false;
    }
    setup.files.clear();
    while (dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        std::string path = dir + "/" + name;
        struct stat info;
        // The leading dot rules out "." and ".." along with hidden files. stat() follows symbolic
        // links, so a link to a regular file is listed too.
        if (name[0] == '.' || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        setup.files["/" + name] = {content_type_of(name), "", path};
    }
    ::closedir(folder);
    auto page = setup.files.find("/index.html");
    if (page == setup.files.end()) {
        error = dir + ": the web page's folder has no index.html";
        return false;
    }
    // A copy of the index.html entry under "/", without which a request for the bare site would
    // get a 404.
    setup.files["/"] = page->second;
    // Runs at each request, so an edited page shows without a restart. An empty file counts as
    // read: copying nothing marks `read` as failed, not `in`, and only `in` is tested.
    setup.read = [](const std::string& source, std::string& bytes) {
        std::ifstream in(source, std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        bytes = read.str();
        return !in.bad() && in.is_open();
    };
    return true;
}

// The origins are added to those already in `setup`, whereas the file list is replaced. "a,,b"
// adds "a" and "b"; the empty piece is skipped, and entries are taken as written, without
// trimming.
bool load_bundled_page(std::string_view origins, WebSetup& setup, std::string& error)
{
    std::string dir = bundled_web_dir();
    if (dir.empty()) {
        error = "the web page's files are not installed beside this program (share/lightbar/web)";
        return false;
    }
    if (!load_web_files(dir, setup, error))
        return false;
    while (!origins.empty()) {
        size_t comma = origins.find(',');
        std::string origin(origins.substr(0, comma));
        if (!origin.empty())
            setup.origins.push_back(origin);
        origins.remove_prefix(comma == std::string_view::npos ? origins.size() : comma + 1);
    }
    return true;
}

std::string bundled_web_dir()
{
    char exe[PATH_MAX];
    // The folder is found from the running executable, so the working directory has no say in it.
    // readlink() writes no terminating NUL, which is why the string below is built from `length`.
    ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return {};
    std::string here(exe, static_cast<size_t>(length));
    // Leaves the executable's folder: /usr/bin/lightbar becomes /usr/bin, and the first folder
    // tried is /usr/bin/../share/lightbar/web.
    here.erase(here.rfind('/'));
    // Installed (BIN/../share/lightbar/web), then the build tree (BIN/share/lightbar/web).
    for (const std::string& dir : {here + "/../share/lightbar/web", here + "/share/lightbar/web"}) {
        struct stat info;
        if (::stat((dir + "/index.html").c_str(), &info) == 0)
            return dir;
    }
    return {};
}

// Hashes the key's text as it was sent, not the 16 bytes it encodes, followed by the GUID. The
// 20-byte digest becomes 28 base64 characters; base64_encode_raw() adds no NUL, so the length is
// passed on explicitly.
std::string websocket_accept(std::string_view key)
{
    sha1_ctx sha;
    sha1_init(&sha);
    sha1_update(&sha, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    sha1_update(&sha, WEBSOCKET_GUID.size(), reinterpret_cast<const uint8_t*>(WEBSOCKET_GUID.data()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&sha, sizeof digest, digest);
    char encoded[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
    base64_encode_raw(encoded, sizeof digest, digest);
    return std::string(encoded, sizeof encoded);
}

// ---- wslay's callbacks ------------------------------------------------------
struct WebSession::Callbacks {
    static ssize_t recv(wslay_event_context* ctx, uint8_t* buffer, size_t length, int, void* self)
    {
        std::string_view& input = static_cast<WebSession*>(self)->input_;
        // Running out of input is no failure: with WOULDBLOCK set, wslay_event_recv() returns
        // success and the context keeps the half-read frame until more bytes come.
        if (input.empty()) {
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        // A byte at a time, so that wslay reads a stream the same way
        // however it was split into reads (given a part of a frame's
        // payload, it may judge the frame before the rest has come).
        size_t taken = std::min({length, input.size(), size_t(1)});
        std::copy_n(input.data(), taken, buffer);
        // frames_in() loops until this view is empty, so what is consumed has to be cut off here.
        input.remove_prefix(taken);
        return static_cast<ssize_t>(taken);
    }

    static ssize_t send(wslay_event_context*, const uint8_t* data, size_t length, int, void* self)
    {
        auto& session = *static_cast<WebSession*>(self);
        std::string_view bytes(reinterpret_cast<const char*>(data), length);
        // A frame whose header breaks the protocol (a fragmented or long
        // control frame) has wslay close without a code: it is a protocol
        // error, and the close says so.
        if (session.failed_ && bytes == std::string_view("\x88\x00", 2))
            bytes = "\x88\x02\x03\xea";
        session.outgoing_.append(bytes);
        // wslay counts in the bytes it handed over, so its own length is returned even when a
        // longer close frame was written in place of its two bytes.
        return static_cast<ssize_t>(length);
    }

    // wslay calls this once per complete message, with fragments already joined. Control frames
    // arrive here as well, and the opcode test keeps the payload of a ping or a close from passing
    // as keys.
    static void message(wslay_event_context*, const wslay_event_on_msg_recv_arg* arg, void* self)
    {
        auto& session = *static_cast<WebSession*>(self);
        if ((arg->opcode == WSLAY_TEXT_FRAME || arg->opcode == WSLAY_BINARY_FRAME) && session.keys_)
            session.keys_->append(reinterpret_cast<const char*>(arg->msg), arg->msg_length);
    }
};
// -------------------------------------------------------------------------

WebSession::WebSession(const WebSetup& setup) : setup_(setup) {}

WebSession::~WebSession()
{
    if (ws_)
        wslay_event_context_free(ws_);
}

void WebSession::receive(std::string_view bytes, std::string& keys)
{
    if (state_ == State::websocket) {
        frames_in(bytes, keys);
        return;
    }
    if (state_ != State::request)
        return;
    size_t before = request_.size();
    // Takes at most one byte beyond the limit, enough to tell that the request is too large
    // without storing the rest. With a limit of 100 and 90 bytes held, 11 more are taken.
    request_.append(bytes.substr(0, WEB_REQUEST_MAX_BYTES + 1 - std::min(before, WEB_REQUEST_MAX_BYTES + 1)));
    // Searches the whole request and not just the new piece, since the blank line may be split
    // between two reads.
    size_t end = request_.find("\r\n\r\n");
    if (end == std::string::npos || end + 4 > WEB_REQUEST_MAX_BYTES) {
        if (request_.size() > WEB_REQUEST_MAX_BYTES)
            answer(431, "", "The request is too large.\n", "text/plain");
        return;
    }
    // What came after the request belongs to the WebSocket, if one opens.
    std::string_view rest = bytes.substr(std::min(bytes.size(), end + 4 - before));
    // Keeps the CRLF of the last header and drops the blank line, so that request_complete() finds
    // every line ended by CRLF. `rest` was cut from `bytes` because request_ may hold only part of
    // them: with 10 bytes held before and `end` at 20, the first 14 of the new piece were the
    // request's.
    request_.resize(end + 2);
    request_complete(request_);
    if (state_ == State::websocket && !rest.empty())
        frames_in(rest, keys);
}

void WebSession::request_complete(std::string_view head)
{
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    // METHOD SP TARGET SP HTTP/1.x
    size_t first = line.find(' '), second = line.rfind(' ');
    // With a single space both searches find the same one. For "GET / HTTP/1.1" they give 3 and 5,
    // and the target is the one character between. Further spaces end up inside the target and are
    // refused below.
    if (first == std::string_view::npos || second == first) {
        answer(400, "", "The request line is malformed.\n", "text/plain");
        return;
    }
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (version.substr(0, 5) != "HTTP/" || target.empty() || target.find(' ') != std::string_view::npos) {
        answer(400, "", "The request line is malformed.\n", "text/plain");
        return;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        answer(505, "", "Only HTTP/1.1 is spoken here.\n", "text/plain");
        return;
    }
    std::map<std::string, std::string> headers;
    // `head` is empty or ends in CRLF, so the search in each round finds a line end.
    while (!head.empty()) {
        size_t end = head.find("\r\n");
        std::string_view header = head.substr(0, end);
        head.remove_prefix(end + 2);
        size_t colon = header.find(':');
        // A line that starts with a blank would continue the header before it, a form of older
        // HTTP that is refused here.
        if (colon == std::string_view::npos || colon == 0 || header[0] == ' ' || header[0] == '\t') {
            answer(400, "", "A header is malformed.\n", "text/plain");
            return;
        }
        // Names are stored in lower case, as the lookups below expect. A repeated header is joined
        // with a comma, so two Connection lines read as one list for has_token(), while two
        // Sec-WebSocket-Key values make a text too long for valid_key().
        std::string& value = headers[lower(header.substr(0, colon))];
        value += (value.empty() ? "" : ",") + std::string(trimmed(header.substr(colon + 1)));
    }
    if (method != "GET") {
        answer(405, "Allow: GET\r\n", "Only GET is answered here.\n", "text/plain");
        return;
    }
    // The query plays no part in the lookup: "/index.html?v=2" asks for "/index.html".
    size_t query = target.find('?');
    std::string path(target.substr(0, query));
    if (path != "/ws") {
        auto file = setup_.files.find(path);
        if (file == setup_.files.end()) {
            answer(404, "", "There is nothing here by that name.\n", "text/plain");
            return;
        }
        // An entry without a source is served from its `bytes`. One with a source is read now, and
        // a file gone since loading gives a 500, as its name is still listed.
        std::string read;
        if (!file->second.source.empty() && !(setup_.read && setup_.read(file->second.source, read))) {
            answer(500, "", "The page's file cannot be read.\n", "text/plain");
            return;
        }
        answer(200, "Cache-Control: no-cache\r\n", file->second.source.empty() ? file->second.bytes : read,
               file->second.content_type);
        return;
    }
    // A header that was not sent reads as "" through operator[], which fails each of these tests.
    if (!has_token(headers["upgrade"], "websocket") || !has_token(headers["connection"], "upgrade") ||
        !valid_key(headers["sec-websocket-key"])) {
        answer(400, "", "This is a WebSocket: it needs Upgrade, Connection and Sec-WebSocket-Key.\n",
               "text/plain");
        return;
    }
    if (headers["sec-websocket-version"] != "13") {
        answer(426, "Sec-WebSocket-Version: 13\r\n", "Only WebSocket version 13 is spoken here.\n", "text/plain");
        return;
    }
    // A browser always names the page's origin; a client that names none is
    // no page of another site's.
    auto origin = headers.find("origin");
    // Because find() adds no entry, a missing origin, which is let through, stays distinct from an
    // empty one, which is compared like any other.
    if (origin != headers.end()) {
        std::vector<std::string> allowed;
        for (const std::string& given : setup_.origins)
            allowed.push_back(lower(given));
        // The default applies only when no origins are configured; a configured list replaces it,
        // so the server's own host must then be listed too. Both schemes are allowed because the
        // request does not say which one the page came by.
        if (allowed.empty())
            allowed = {"http://" + lower(headers["host"]), "https://" + lower(headers["host"])};
        if (std::find(allowed.begin(), allowed.end(), lower(origin->second)) == allowed.end()) {
            answer(403, "", "This page's origin is not allowed here.\n", "text/plain");
            return;
        }
    }
    open_websocket(headers["sec-websocket-key"]);
}

// Queues the whole response and ends the session's part: in the done state receive(), encode() and
// tick() do nothing more. `extra_headers` must be empty or whole lines, each with its CRLF, as it
// is inserted unchanged.
void WebSession::answer(int status, std::string_view extra_headers, std::string_view body, std::string_view type)
{
    status_ = status;
    state_ = State::done;
    fault_ = status >= 400;
    outgoing_ += "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    outgoing_ += "Content-Type: " + std::string(type) + "\r\n";
    outgoing_ += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    outgoing_ += extra_headers;
    outgoing_ += "Connection: close\r\n\r\n";
    outgoing_ += body;
    // Output held for a WebSocket that will not open is dropped. Swapping gives its memory back,
    // which clear() need not do.
    std::string().swap(held_);
}

void WebSession::open_websocket(std::string_view key)
{
    outgoing_ += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " + websocket_accept(key) + "\r\n\r\n";
    // Has to follow the 101 answer, because it may append frames of held output to outgoing_ at
    // once.
    start_frames();
}

// Enters the WebSocket state without reading a request or queuing an answer, for a connection
// whose handshake is already done.
void WebSession::upgraded()
{
    if (state_ == State::request)
        start_frames();
}

void WebSession::start_frames()
{
    status_ = 101;
    static const wslay_event_callbacks callbacks = {
        &Callbacks::recv, &Callbacks::send, nullptr, nullptr, nullptr, nullptr, &Callbacks::message,
    };
    if (wslay_event_context_server_init(&ws_, &callbacks, this) != 0) {
        ws_ = nullptr;
        state_ = State::done;
        fault_ = true;
        return;
    }
    // A longer message makes wslay close with 1009, which frames_out() records as a fault.
    wslay_event_config_set_max_recv_msg_length(ws_, WEB_MESSAGE_MAX_BYTES);
    state_ = State::websocket;
    // The state is already websocket here; were it still request, encode() would put the output
    // back into held_ instead of framing it.
    std::string held;
    held.swap(held_);
    if (!held.empty())
        encode(held);
}

void WebSession::frames_in(std::string_view bytes, std::string& keys)
{
    // Any bytes count as a sign of life, a pong included; tick() reads and clears the flag.
    heard_ = true;
    input_ = bytes;
    keys_ = &keys;
    // A fault of the client's has wslay queue its close (1002, 1007, 1009);
    // some it reports as a failure with the close queued all the same.
    // wslay stops at a short read: it is asked again while bytes are left,
    // and what it queued (a pong) goes out in between, as it would had the
    // bytes come in reads of their own.
    while (!failed_ && !input_.empty() && wslay_event_get_read_enabled(ws_)) {
        // Set before wslay_event_send() runs, since the send callback looks at failed_ to give a
        // close without a code its protocol error.
        failed_ = wslay_event_recv(ws_) != 0;
        if (!failed_ && wslay_event_send(ws_) != 0)
            failed_ = true;
    }
    // Queues a close only if wslay has neither sent one nor has anything waiting to go, so that
    // the client is not sent a second.
    if (failed_ && !wslay_event_get_close_sent(ws_) && !wslay_event_want_write(ws_))
        wslay_event_queue_close(ws_, WSLAY_CODE_PROTOCOL_ERROR, nullptr, 0);
    // Both point into the caller's storage and must not outlive this call.
    keys_ = nullptr;
    input_ = {};
    frames_out();
    if (failed_) {
        state_ = State::done;
        fault_ = true;
    }
}

void WebSession::frames_out()
{
    if (wslay_event_send(ws_) != 0)
        state_ = State::done;
    // Once a close has gone out, nothing more is read: the closing handshake
    // is as far as this side waits.
    if (wslay_event_get_close_sent(ws_) || (!wslay_event_want_read(ws_) && !wslay_event_want_write(ws_))) {
        state_ = State::done;
        // The code sent tells a client's fault from an ordinary end such as 1000. A fault already
        // recorded is kept.
        uint16_t code = wslay_event_get_status_code_sent(ws_);
        fault_ = fault_ || code == WSLAY_CODE_PROTOCOL_ERROR || code == WSLAY_CODE_INVALID_FRAME_PAYLOAD_DATA ||
                 code == WSLAY_CODE_MESSAGE_TOO_BIG;
    }
}

// What happens depends on the state: held before the upgrade, framed on an open WebSocket, dropped
// once done. Empty output sends no message.
void WebSession::encode(std::string_view bytes)
{
    if (state_ == State::request) {
        held_.append(bytes);
        return;
    }
    if (state_ != State::websocket || bytes.empty())
        return;
    std::string text = utf8_or_cp437(bytes);
    wslay_event_msg message = {WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    wslay_event_queue_msg(ws_, &message);
    // Moves the frame to outgoing_ at once.
    frames_out();
}

// Uses a throwaway session, so the output is converted and framed exactly as for a live caller. A
// server's frames are not masked, so the result is not tied to one connection.
std::string WebSession::frames_of(const WebSetup& setup, std::string_view output)
{
    WebSession session(setup);
    session.upgraded();
    session.encode(output);
    return session.outgoing_;
}

std::string WebSession::upgrade_answer(const WebSetup& setup, std::string_view request)
{
    // The request must end exactly at its blank line. Bytes after it would be frames, and the
    // session that read them is discarded here together with their keys.
    size_t end = request.find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 != request.size())
        return {};
    // Only the WebSocket's path: no file of the page is read for this.
    if (request.substr(0, 8) != "GET /ws " && request.substr(0, 8) != "GET /ws?")
        return {};
    WebSession session(setup);
    std::string keys;
    session.receive(request, keys);
    // A refusal, a wrong origin for example, also comes back as an empty string; its error
    // response is not passed on.
    return session.status_ == 101 ? session.outgoing_ : std::string();
}

// The exit status is not sent: the client sees a normal closure whatever it was.
void WebSession::close(int /*status*/)
{
    if (state_ != State::websocket)
        return;
    wslay_event_queue_close(ws_, WSLAY_CODE_NORMAL_CLOSURE, nullptr, 0);
    frames_out();
}

void WebSession::tick()
{
    // The first tick that finds the request unfinished ends it, so the time allowed depends on
    // when that tick falls.
    if (state_ == State::request) {
        answer(408, "", "The request took too long.\n", "text/plain");
        return;
    }
    // The flag is cleared as it is read, so a ping goes out only after a whole interval without a
    // byte. A client that does nothing but answer pings is asked at every second tick, as its pong
    // sets the flag for the one between.
    if (state_ != State::websocket || std::exchange(heard_, false))
        return;
    wslay_event_msg ping = {WSLAY_PING, nullptr, 0};
    wslay_event_queue_msg(ws_, &ping);
    frames_out();
}

}  // namespace lightbar::remote
