/*
 * Gives a test the two ends of an emulated serial call: a DOSBox process run on a background
 * thread, and a blocking TCP client that dials the port it opens. A test reserves a port, starts a
 * session on it and then calls, and the connect loop absorbs the time DOSBox needs to start
 * listening. Incoming bytes go from receive_some() through take(), which strips telnet commands
 * and appends the rest to data_, the buffer that the waiting functions measure. The parser state
 * outlives each read, so a command split across two segments is still recognised.
 */
#include "tests/doshost/telnet_caller.h"

#include "tests/doshost/dos_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

namespace lightbar::dostest {

namespace fs = std::filesystem;

namespace {

// WILL to DONT are the consecutive values 251 to 254, which lets take() recognise an option
// command with one range test.
constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Tries random ports until one binds; after 1000 failures port_ is still -1, and the caller has to
// check for that.
ReservedPort::ReservedPort()
{
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 1000 && port_ < 0; ++attempt) {
        int port = std::uniform_int_distribution<int>(20000, 32000)(random);
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        // A plain bind fails while anyone holds or listens on the port.
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Set only after the bind has succeeded: set earlier, it could let the bind share a
            // port that another reservation holds.
            int one = 1;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            socket_ = s;
            port_ = port;
        } else if (s >= 0) {
            ::close(s);
        }
    }
}

ReservedPort::~ReservedPort()
{
    if (socket_ >= 0)
        ::close(socket_);
}

std::string dosbox_configuration(const fs::path& dir, int port, SerialDevice device)
{
    std::string line = device == SerialDevice::modem ? "modem listenport:" + std::to_string(port) + " telnetmode:1"
                       : device == SerialDevice::nullmodem_raw ? "nullmodem port:" + std::to_string(port) + " transparent:1"
                                                               : "nullmodem port:" + std::to_string(port) + " telnet:1";
    // The COM2 device has the same telnet line as the plain nullmodem; only the serial port it is
    // written to differs.
    bool com2 = device == SerialDevice::nullmodem_com2;
    return "[sdl]\noutput=surface\n"
           "[dosbox]\nmemsize=16\n"
           "[cpu]\ncore=auto\ncycles=max\n"
           "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\n"
           "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\nmididevice=none\n"
           "[dos]\nkeyboardlayout=none\n"
           "[serial]\nserial1=" + (com2 ? "disabled" : line) + "\nserial2=" + (com2 ? line : "disabled") + "\n"
           "[autoexec]\nmount c \"" + dir.string() + "\"\nc:\nECHO started> STARTED.TXT\n"
           "CALL RUN.BAT\nECHO done> DONE.TXT\nexit\n";
}

// The configuration must be on disk before the thread starts DOSBox. The thread writes to this
// object, so the object has to stay in place until finish() has joined it.
DosBoxSession::DosBoxSession(const fs::path& dir, int port, SerialDevice device, int limit_seconds) : dir_(dir)
{
    write_file(dir / "dosbox.conf", dosbox_configuration(dir, port, device));
    std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                          "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 " + std::to_string(limit_seconds) +
                          " dosbox -conf dosbox.conf > dosbox.log 2>&1";
    runner_ = std::thread([this, command] {
        int status = std::system(command.c_str());
        // system() returns a wait status, not an exit code; anything but a normal exit is stored
        // as -1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
}

DosBoxSession::~DosBoxSession() { finish(); }

int DosBoxSession::finish()
{
    // A thread can be joined only once, and the destructor calls this again after an explicit
    // finish(). The join also makes status_ ready to read.
    if (!finished_) {
        runner_.join();
        finished_ = true;
    }
    return status_;
}

bool DosBoxSession::batch_done() const { return fs::exists(dir_ / "DONE.TXT"); }

bool TelnetCaller::call(int port, Milliseconds within, const std::function<bool()>& give_up)
{
    hang_up();
    far_end_closed_ = false;
    data_.clear();
    state_ = State::data;
    Clock::time_point deadline = Clock::now() + within;
    for (;;) {
        // Each attempt takes a new socket, since one whose connect failed cannot be relied on for
        // another try. At least one attempt is made, even when `within` is zero.
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        ::close(socket_);
        socket_ = -1;
        if (Clock::now() >= deadline || give_up())
            return false;
        // Nothing to wait on but DOSBox opening its port: try again shortly.
        std::this_thread::sleep_for(Milliseconds(20));
    }
    // Sends small writes at once instead of holding them back to be merged.
    int one = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

TelnetCaller::~TelnetCaller() { hang_up(); }

void TelnetCaller::hang_up()
{
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
}

bool TelnetCaller::send(const std::string& bytes)
{
    std::string wire;
    for (char c : bytes) {
        wire += c;
        // The bytes 41 FF 42 go out as 41 FF FF 42, so the far end does not read the FF as the
        // start of a command.
        if (static_cast<unsigned char>(c) == IAC)
            wire += c;
    }
    return socket_ >= 0 && ::send(socket_, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
}

bool TelnetCaller::send_raw(const std::string& bytes)
{
    return socket_ >= 0 && ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void TelnetCaller::take(const unsigned char* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char b = bytes[i];
        switch (state_) {
        case State::data:
            if (b == IAC)
                state_ = State::command;
            else
                data_ += static_cast<char>(b);
            break;
        case State::command:
            if (b == IAC) {
                data_ += static_cast<char>(b);
                state_ = State::data;
            } else if (b >= WILL && b <= DONT) {
                command_ = b;
                state_ = State::option;
            } else {
                state_ = b == SB ? State::subnegotiation : State::data;
            }
            break;
        case State::option: {
            // Refuse every option: the caller is a plain network terminal.
            unsigned char answer[3] = {IAC, static_cast<unsigned char>(command_ == WILL || command_ == WONT ? DONT : WONT), b};
            // Only WILL and DO get an answer, so two refusing ends cannot reply to each other
            // forever. For example, FF FD 01 is answered with FF FC 01.
            if (command_ == WILL || command_ == DO)
                ::send(socket_, answer, sizeof answer, MSG_NOSIGNAL);
            state_ = State::data;
            break;
        }
        case State::subnegotiation:
            if (b == IAC)
                state_ = State::subnegotiation_command;
            break;
        case State::subnegotiation_command:
            // Only IAC SE ends the block; a doubled IAC inside it is skipped like its other
            // contents.
            state_ = b == SE ? State::data : State::subnegotiation;
            break;
        }
    }
}

// True means that bytes were read, even if they were all telnet commands and data_ did not grow.
// Callers therefore loop and test their own condition.
bool TelnetCaller::receive_some(Clock::time_point deadline)
{
    if (socket_ < 0 || far_end_closed_)
        return false;
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return false;
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0)
        return false;
    unsigned char buffer[4096];
    ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) {
        far_end_closed_ = true;
        return false;
    }
    size_t before = data_.size();
    take(buffer, static_cast<size_t>(got));
    if (data_.size() > before)
        last_arrival_ = Clock::now();
    return true;
}

bool TelnetCaller::receive_until(size_t count, Milliseconds within)
{
    // The deadline is fixed once, so a slow trickle of bytes cannot extend the wait.
    Clock::time_point deadline = Clock::now() + within;
    while (data_.size() < count && receive_some(deadline)) {
    }
    return data_.size() >= count;
}

bool TelnetCaller::receive_to_end(Milliseconds within)
{
    Clock::time_point deadline = Clock::now() + within;
    while (receive_some(deadline)) {
    }
    return far_end_closed_;
}

}  // namespace lightbar::dostest
