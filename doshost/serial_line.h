// A caller on COM1 or COM2, served through the 8250/16550 UART directly:
// polled, no interrupt handler, 300 to 115200 bps (115200 unless /B says), 8 data bits, no parity, one
// stop bit, DTR and RTS raised, a 16550A's FIFOs on (a byte that came
// before LBHOST stays).  The registers it changes (interrupt enable, line
// and modem control, the divisor, the FIFOs' state) are put back as they
// were found by close(), on every way out of LBHOST, except that a call
// kept for what the host does next keeps DTR and RTS raised.  The scratch
// register is never touched: an 8250 has none.  Bytes that arrive while LBHOST waits to send
// are kept in a ring, so that a caller typing during a long paint loses
// nothing to the UART's one-byte receive register.
//
// Or the same caller through a FOSSIL driver (interrupt 14h), which owns
// the port, its rate and its flow control for the BBS that loaded it: the
// driver's status word stands for the line and modem status registers, its
// transmit and receive calls for the data register, and everything else
// (the ring, floods, carrier, waits) is the same.
#pragma once

#include <stdint.h>

namespace doshost {

// Time in microseconds, from the timer chip's channel 0 (1,193,182 Hz).
// The BIOS runs it in mode 3, where the count falls by two a clock and
// passes through 65536 twice a tick; a chip in mode 2 falls by one, and
// then every wait lasts twice as long, never shorter.  Read it at least
// every 27 ms.
class Stopwatch {
public:
    void start();
    uint32_t microseconds();

private:
    uint16_t last_;
    uint32_t counts_;
};

class SerialLine {
public:
    // The rates a UART's divisor gives: 115200 bps divided by a whole number.
    static constexpr uint32_t FASTEST_RATE = 115200;
    static constexpr uint32_t SLOWEST_RATE = 300;
    static bool is_rate(uint32_t rate) { return rate >= SLOWEST_RATE && rate <= FASTEST_RATE && FASTEST_RATE % rate == 0; }

    // Programs the UART of COM`port` (1 or 2; its address from the BIOS
    // data area, else the standard one) for `rate` bits a second (is_rate).
    // False when no UART answers there.
    bool open(uint8_t port, uint32_t rate);
    // Opens COM`port` (1 to 9, the driver's port `port` - 1) through the
    // FOSSIL driver, at `rate` bits a second when given (a rate function
    // 00h can set), else at the rate the driver was left at.  False when
    // no FOSSIL driver answers for the port.
    bool open_fossil(uint8_t port, uint32_t rate);
    // The rates function 00h sets.
    static bool is_fossil_rate(uint32_t rate);
    bool through_fossil() const { return fossil_; }
    // One character's time at the line's rate (start bit, 8 data bits,
    // stop bit), rounded up.
    uint32_t character_microseconds() const { return character_microseconds_; }
    bool is_open() const { return base_ != 0; }
    // Puts back the registers open() found, with `keep_call` DTR and RTS
    // raised whatever they were; the line is closed after.
    void close(bool keep_call);
    // Drops DTR for `ticks` BIOS ticks, then raises it again: a modem that
    // hangs up on DTR has hung up.
    void drop_dtr(uint32_t ticks);
    uint8_t port() const { return port_; }

    // Data carrier detect: a modem has a call.
    bool carrier_detect() const;
    // Takes the lines that are up now, of carrier detect and data set
    // ready, as the signs of this call.
    void keep_call_lines();
    // Some sign of the call was up: call_up() will see it end.
    bool has_call_lines() const { return call_lines_ != 0; }
    // Every sign of the call is still up.  A modem drops carrier detect when
    // the call ends; a direct line (DOSBox's nullmodem) that never raises it
    // drops data set ready when the client disconnects.
    bool call_up() const;

    // The next byte from the caller, or -1.  When none has arrived it waits
    // up to `microseconds` for one, so that empty polls are paced; or until
    // `watch` has reached `limit`.
    int16_t receive(uint32_t microseconds);
    int16_t receive_by(Stopwatch& watch, uint32_t limit);

    // Bytes dropped in floods: when the ring would overflow or the UART
    // reports an overrun, everything received is dropped, what the ring
    // held included, until the line has been quiet for a whole BIOS tick
    // and more, so that no key is made of the pieces of a flood.
    uint32_t dropped() const { return dropped_; }
    // The count starts again: what came with the call was not the caller's keys.
    void forget_dropped();
    // True once since the last call when a flood began: what was gathered
    // of the caller's input is not whole either.
    bool flood_began();

    // Sends `count` bytes, waiting as the transmitter takes them; false
    // when the carrier drops before all are on their way.
    bool send(const char* bytes, uint16_t count);
    // The FIFOs are on (a 16550A), as found or switched on by open().
    bool fifo_on() const { return fifo_on_; }

    // Waits until the transmitter is empty (the last stop bit is out), or
    // the carrier drops, or twice the time a full FIFO (and a FOSSIL
    // driver's full output buffer) takes has passed.
    void drain();

private:
    void set_rate(uint32_t rate);
    // The line status register's bits, or the FOSSIL status word's high
    // byte (the same bits); the modem status register's, or its low byte.
    uint8_t status() const;
    uint8_t modem_status() const;
    uint8_t read_data();
    // Puts up to `count` bytes on their way without waiting; how many went.
    uint16_t transmit(const char* bytes, uint16_t count);
    void take_received();
    void begin_flood();
    void use_fifo();

    // Zero until open(), as static data starts (LBHOST runs no constructors).
    uint16_t base_;
    bool fossil_;
    uint16_t fossil_port_;
    uint16_t fossil_output_bytes_;  // the driver's output buffer
    uint8_t port_;
    uint8_t call_lines_;  // modem status bits that were up when the call came
    // The registers as open() found them.
    uint8_t saved_interrupts_, saved_line_control_, saved_modem_control_;
    uint16_t saved_divisor_;
    bool fifo_found_on_, fifo_on_;
    uint16_t ring_head_, ring_tail_;
    bool flooding_, flood_began_;
    uint32_t dropped_;
    uint32_t flood_tick_;  // BIOS ticks at the last byte of the flood
    uint32_t flood_quiet_ticks_;
    uint32_t character_microseconds_;
    uint8_t ring_[512];
};

// The BIOS tick count (about 18.2 a second), and ticks since `start`
// across midnight.
uint32_t bios_ticks();
uint32_t ticks_since(uint32_t start);
// Seconds as ticks, rounded up.
uint32_t seconds_to_ticks(uint16_t seconds);

}  // namespace doshost
