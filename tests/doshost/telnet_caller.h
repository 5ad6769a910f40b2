// A caller for LBHOST on a DOSBox serial port: DOSBox in a session of its
// own, headless, with COM1 a nullmodem that listens on a loopback TCP port
// and speaks telnet; and a raw-socket telnet client that calls it, answers
// any option negotiation by refusing, and keeps the data bytes it receives.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lightbar::dostest {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A TCP port on 127.0.0.1, below the range the system hands out for
// outgoing connections, held for DOSBox: the port stays bound (not
// listening, with SO_REUSEADDR set after the bind) while the object lives,
// so that no other reservation, here or in another test, takes it, while
// DOSBox, which binds with SO_REUSEADDR, can still listen on it.
class ReservedPort {
public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    int port() const { return port_; }  // -1 when none could be had

private:
    int socket_ = -1;
    int port_ = -1;
};

// How DOSBox puts the caller's port on the network: a nullmodem on COM1
// or COM2, or its modem emulation on COM1, which rings and answers a call
// like a modem; or a nullmodem on COM1 without DOSBox's telnet mode and
// its own line-state escapes (transparent:1), which passes every byte of
// the connection through both ways.  The other port
// is disabled.
enum class SerialDevice { nullmodem, nullmodem_com2, modem, nullmodem_raw };

// DOSBox started on `dir` (mounted as drive C, RUN.BAT run, then exit),
// with the device listening for a telnet client on `port`.  DONE.TXT is
// written in the directory when the batch ends; DOSBox is stopped after
// `limit_seconds`.
class DosBoxSession {
public:
    DosBoxSession(const std::filesystem::path& dir, int port, SerialDevice device = SerialDevice::nullmodem,
                  int limit_seconds = 60);
    ~DosBoxSession();
    // Waits for DOSBox to end; its exit status (124: stopped by the limit).
    int finish();
    bool batch_done() const;

private:
    std::filesystem::path dir_;
    std::thread runner_;
    int status_ = -1;
    bool finished_ = false;
};

class TelnetCaller {
public:
    // Connects to 127.0.0.1:`port` (after hanging up a call before),
    // trying until `within` has passed or `give_up()` says there is no use.
    bool call(int port, Milliseconds within, const std::function<bool()>& give_up);
    ~TelnetCaller();

    // Sends data bytes (0xFF doubled), as one TCP segment.
    bool send(const std::string& bytes);
    // Sends bytes as they are: telnet commands of the caller's own.
    bool send_raw(const std::string& bytes);
    // Receives until `count` data bytes have arrived in all, the far end
    // closes, or `within` passes; true when there are `count` or more.
    bool receive_until(size_t count, Milliseconds within);
    // Receives until the far end closes; true when it did within `within`.
    bool receive_to_end(Milliseconds within);
    void hang_up();

    const std::string& received() const { return data_; }
    bool closed_by_far_end() const { return far_end_closed_; }
    // When the last data byte arrived, and when `count` bytes had arrived.
    Clock::time_point last_arrival() const { return last_arrival_; }

private:
    bool receive_some(Clock::time_point deadline);
    void take(const unsigned char* bytes, size_t length);

    int socket_ = -1;
    bool far_end_closed_ = false;
    std::string data_;
    Clock::time_point last_arrival_{};
    // Telnet command parsing across segments.
    enum class State { data, command, option, subnegotiation, subnegotiation_command } state_ = State::data;
    unsigned char command_ = 0;
};

// The DOSBox configuration of a caller session.
std::string dosbox_configuration(const std::filesystem::path& dir, int port, SerialDevice device);

}  // namespace lightbar::dostest
