#include "remote/telnet.h"

#include <libtelnet.h>

namespace lightbar::remote {
namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// The options this side takes part in; libtelnet refuses every other one
// (answering DONT or WONT, once).  ECHO is ours only: a client that offers to
// echo is told not to, since the server echoes (the menu paints instead).
const telnet_telopt_t OPTIONS[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// The same, and the client's window size and terminal type taken.
const telnet_telopt_t TERMINAL_OPTIONS[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetSession::TelnetSession(bool terminal)
{
    telnet_ = telnet_init(terminal ? TERMINAL_OPTIONS : OPTIONS, &TelnetSession::on_event, 0, this);
}

void TelnetSession::ask_terminal()
{
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

TelnetSession::~TelnetSession()
{
    if (telnet_)
        telnet_free(telnet_);
}

void TelnetSession::open()
{
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
}

void TelnetSession::receive(std::string_view bytes, std::string& keys)
{
    if (broken_ || bytes.empty())
        return;
    keys_ = &keys;
    telnet_recv(telnet_, bytes.data(), bytes.size());
    keys_ = nullptr;
}

void TelnetSession::encode(std::string_view bytes)
{
    encoding_ = true;
    encode_runs(bytes);
    encoding_ = false;
}

void TelnetSession::encode_runs(std::string_view bytes)
{
    if (sending_binary_) {
        telnet_send(telnet_, bytes.data(), bytes.size());
        return;
    }
    // Runs up to each bare CR go out as they are; the CR is followed by NUL.
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != CR || (i + 1 < bytes.size() && bytes[i + 1] == LF))
            continue;
        telnet_send(telnet_, bytes.data() + start, i + 1 - start);
        static const char NUL = '\0';
        telnet_send(telnet_, &NUL, 1);
        start = i + 1;
    }
    if (start < bytes.size())
        telnet_send(telnet_, bytes.data() + start, bytes.size() - start);
}

void TelnetSession::on_event(telnet_t*, telnet_event_t* event, void* self)
{
    static_cast<TelnetSession*>(self)->event(*event);
}

void TelnetSession::event(telnet_event_t& event)
{
    if (broken_ && event.type != TELNET_EV_SEND)
        return;  // after a fault nothing more is taken from the client
    if (broken_ && !encoding_)
        return;  // nor answered
    switch (event.type) {
    case TELNET_EV_DATA:
        data(std::string_view(event.data.buffer, event.data.size));
        break;
    case TELNET_EV_SEND:
        outgoing_.append(event.data.buffer, event.data.size);
        break;
    // The library has answered already; these say what is now in force.
    case TELNET_EV_DO:
    case TELNET_EV_DONT: {
        bool on = event.type == TELNET_EV_DO;
        if (event.neg.telopt == TELNET_TELOPT_BINARY)
            sending_binary_ = on;
        else if (event.neg.telopt == TELNET_TELOPT_ECHO)
            echoing_ = on;
        break;
    }
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
        if (event.neg.telopt == TELNET_TELOPT_BINARY) {
            receiving_binary_ = event.type == TELNET_EV_WILL;
            after_cr_ = false;
        } else if (event.neg.telopt == TELNET_TELOPT_TTYPE) {
            if (event.type == TELNET_EV_WILL)
                telnet_ttype_send(telnet_);
            else
                terminal_.type_settled = true;
        } else if (event.neg.telopt == TELNET_TELOPT_NAWS && event.type == TELNET_EV_WONT) {
            terminal_.size_settled = true;
        }
        break;
    case TELNET_EV_TTYPE:
        if (event.ttype.cmd == TELNET_TTYPE_IS && event.ttype.name) {
            terminal_.type = event.ttype.name;
            terminal_.type_settled = true;
        }
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size == 4) {
            auto at = [&event](size_t i) { return static_cast<unsigned char>(event.sub.buffer[i]); };
            terminal_.columns = at(0) << 8 | at(1);
            terminal_.rows = at(2) << 8 | at(3);
            ++terminal_.resizes;
            terminal_.size_settled = true;
        }
        break;
    // A compressed stream from the client was never offered; the library
    // would now inflate everything that follows.  A malformed stream (a
    // sub-negotiation ended by anything but IAC SE, or too long, or of
    // malformed content) leaves the library resynchronising in the middle
    // of protocol bytes, which could then pass as keys.  Either way the
    // client is dropped, and nothing after the fault is taken.
    case TELNET_EV_COMPRESS:
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        broken_ = true;
        break;
    // Commands (IAC NOP, AYT, BREAK, ...) and sub-negotiations of any option
    // carry no key and ask for nothing.
    default:
        break;
    }
}

void TelnetSession::data(std::string_view bytes)
{
    if (broken_)
        return;
    for (char c : bytes) {
        if (receiving_binary_) {
            keys_->push_back(c);
            continue;
        }
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\0' || c == LF)
                continue;
        }
        keys_->push_back(c);
        after_cr_ = c == CR;
    }
}

}  // namespace lightbar::remote
