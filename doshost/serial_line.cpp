#include "doshost/serial_line.h"

#include "doshost/dos.h"
#include "doshost/far_memory.h"

extern "C" void intcall_14(doshost::Regs* regs);

namespace doshost {
namespace {

// UART registers, from its base port.
constexpr uint16_t DATA = 0;           // receive / transmit; divisor low with DLAB
constexpr uint16_t INTERRUPTS = 1;     // interrupt enable; divisor high with DLAB
constexpr uint16_t FIFO_CONTROL = 2;   // write: FIFO control; read: interrupt identification
constexpr uint16_t LINE_CONTROL = 3;
constexpr uint16_t MODEM_CONTROL = 4;
constexpr uint16_t LINE_STATUS = 5;
constexpr uint16_t MODEM_STATUS = 6;

constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_DTR_RTS = 0x03;
// The interrupt enable register's four enable bits, which every UART of
// the family keeps as written; an empty address reads back something else.
constexpr uint8_t IER_ALL = 0x0F;
// FIFO control: both FIFOs on (and emptied), a byte as the receive trigger;
// or off.
constexpr uint8_t FCR_FIFOS_ON = 0x07;
constexpr uint8_t FCR_FIFOS_OFF = 0x00;
// Interrupt identification's top bits: both set while the FIFOs are on and
// work (a 16550A); one alone is the first 16550's, whose FIFO fails; none,
// an 8250 or 16450, which has none.
constexpr uint8_t IIR_FIFO_BITS = 0xC0;
// What the transmitter takes at once when its holding register or FIFO is
// empty.
constexpr uint8_t TRANSMIT_FIFO_BYTES = 16;
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_OVERRUN = 0x02;
// The quiet that ends a flood: two tick boundaries, more than 50 ms, and
// at a slow rate no less than the time of a few characters.
constexpr uint32_t FLOOD_QUIET_TICKS = 2;
constexpr uint32_t FLOOD_QUIET_CHARACTERS = 4;
constexpr uint32_t TICK_MICROSECONDS = 54925;
constexpr uint8_t LSR_TRANSMIT_HOLD_EMPTY = 0x20;
constexpr uint8_t LSR_TRANSMITTER_EMPTY = 0x40;
constexpr uint8_t MSR_DATA_SET_READY = 0x20;
constexpr uint8_t MSR_CARRIER = 0x80;

// The divisor for a rate: 1.8432 MHz / 16 / rate.
constexpr uint32_t DIVIDED_CLOCK = 115200;
constexpr uint16_t STANDARD_BASE[2] = {0x3F8, 0x2F8};
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

inline uint8_t in8(uint16_t port)
{
    uint8_t value;
    __asm__ volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void out8(uint16_t port, uint8_t value)
{
    __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

// The FOSSIL driver's functions (AH), the port in DX counted from 0.
constexpr uint8_t FOSSIL_SET_RATE = 0x00;
constexpr uint8_t FOSSIL_RECEIVE = 0x02;
constexpr uint8_t FOSSIL_STATUS = 0x03;
constexpr uint8_t FOSSIL_INIT = 0x04;
constexpr uint8_t FOSSIL_DEINIT = 0x05;
constexpr uint8_t FOSSIL_DTR = 0x06;
constexpr uint8_t FOSSIL_TRANSMIT_NO_WAIT = 0x0B;
constexpr uint8_t FOSSIL_DRIVER_INFO = 0x1B;
constexpr uint16_t FOSSIL_SIGNATURE = 0x1954;
// Function 00h's rate codes (bits 7-5 of AL), from 19200 and 38400 up to
// 9600; 8 data bits, no parity, one stop bit below them.
constexpr uint32_t FOSSIL_RATES[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint8_t FOSSIL_8N1 = 0x03;
// Where the output buffer's size (a word) and the rate code lie in the
// driver information of function 1Bh.
constexpr uint16_t FOSSIL_INFO_OUTPUT = 12;
constexpr uint16_t FOSSIL_INFO_RATE = 18;
// The largest output buffer the drain waits for (32 KiB: over a
// minute and a half at 2400 bps).
constexpr uint16_t FOSSIL_OUTPUT_MOST = 0x8000;

Regs fossil_call(uint8_t function, uint8_t al, uint16_t port)
{
    Regs r = regs(static_cast<uint16_t>(function << 8 | al));
    r.edx = port;
    intcall_14(&r);
    return r;
}

}  // namespace

void SerialLine::set_rate(uint32_t rate)
{
    character_microseconds_ = (10 * 1000000 + rate - 1) / rate;
    flood_quiet_ticks_ = FLOOD_QUIET_TICKS;
    while (flood_quiet_ticks_ * TICK_MICROSECONDS < FLOOD_QUIET_CHARACTERS * character_microseconds_ + TICK_MICROSECONDS)
        ++flood_quiet_ticks_;
}

bool SerialLine::is_fossil_rate(uint32_t rate)
{
    for (uint32_t r : FOSSIL_RATES)
        if (r == rate)
            return true;
    return false;
}

bool SerialLine::open_fossil(uint8_t port, uint32_t rate)
{
    const uint16_t fossil_port = static_cast<uint16_t>(port - 1);
    if ((fossil_call(FOSSIL_INIT, 0, fossil_port).eax & 0xFFFF) != FOSSIL_SIGNATURE)
        return false;
    fossil_ = true;
    fossil_port_ = fossil_port;
    port_ = port;
    base_ = 0xFFFF;  // open: no UART address of its own
    // The driver's information: the rate the BBS locked, and how much its
    // output buffer holds, which the drain at the end waits for.
    uint8_t info[FOSSIL_INFO_RATE + 1] = {};
    Regs r = regs(FOSSIL_DRIVER_INFO << 8);
    r.ecx = sizeof info;
    r.edx = fossil_port;
    r.edi = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(info));
    intcall_14(&r);
    const bool informed = (r.eax & 0xFFFF) == sizeof info;
    fossil_output_bytes_ = informed ? static_cast<uint16_t>(info[FOSSIL_INFO_OUTPUT] | info[FOSSIL_INFO_OUTPUT + 1] << 8) : 0;
    if (fossil_output_bytes_ > FOSSIL_OUTPUT_MOST)
        fossil_output_bytes_ = FOSSIL_OUTPUT_MOST;
    if (rate) {
        uint8_t code = 0;
        while (FOSSIL_RATES[code] != rate)
            ++code;
        fossil_call(FOSSIL_SET_RATE, static_cast<uint8_t>(code << 5 | FOSSIL_8N1), fossil_port);
    } else {
        rate = informed ? FOSSIL_RATES[info[FOSSIL_INFO_RATE] >> 5] : FASTEST_RATE;
    }
    set_rate(rate);
    fossil_call(FOSSIL_DTR, 1, fossil_port);
    return true;
}

bool SerialLine::open(uint8_t port, uint32_t rate)
{
    const uint16_t divisor = static_cast<uint16_t>(DIVIDED_CLOCK / rate);
    set_rate(rate);
    uint16_t base = far_read16(far_pointer_at(0x40, static_cast<uint16_t>(2 * (port - 1))));
    if (base == 0)
        base = STANDARD_BASE[port - 1];
    saved_line_control_ = in8(base + LINE_CONTROL);
    out8(base + LINE_CONTROL, saved_line_control_ & ~LCR_DLAB);
    saved_interrupts_ = in8(base + INTERRUPTS);
    // A UART keeps the enable bits written to it, 0 and all four; an 8250
    // has no scratch register to try instead.  Interrupts stay off while
    // they may be enabled.
    __asm__ volatile("cli" ::: "memory");
    out8(base + INTERRUPTS, 0);
    const uint8_t none = in8(base + INTERRUPTS) & IER_ALL;
    out8(base + INTERRUPTS, IER_ALL);
    const uint8_t all = in8(base + INTERRUPTS) & IER_ALL;
    out8(base + INTERRUPTS, saved_interrupts_);
    __asm__ volatile("sti" ::: "memory");
    if (none != 0 || all != IER_ALL) {
        out8(base + LINE_CONTROL, saved_line_control_);
        return false;
    }
    saved_modem_control_ = in8(base + MODEM_CONTROL);
    out8(base + LINE_CONTROL, LCR_DLAB);
    saved_divisor_ = static_cast<uint16_t>(in8(base + DATA) | in8(base + INTERRUPTS) << 8);
    out8(base + LINE_CONTROL, LCR_8N1);
    out8(base + INTERRUPTS, 0);
    out8(base + LINE_CONTROL, LCR_DLAB);
    out8(base + DATA, static_cast<uint8_t>(divisor));
    out8(base + INTERRUPTS, static_cast<uint8_t>(divisor >> 8));
    out8(base + LINE_CONTROL, LCR_8N1);
    out8(base + MODEM_CONTROL, MCR_DTR_RTS);
    // An overrun from before LBHOST is none of its callers' floods: reading
    // the line status clears it (a byte that waits stays).
    in8(base + LINE_STATUS);
    base_ = base;
    port_ = port;
    use_fifo();
    return true;
}

// The FIFOs of a 16550A let the UART hold what arrives while LBHOST is
// busy, and take output in bursts.  They are switched on only where the
// interrupt identification then says they work, and off again by close()
// when they were off.  Switching them on empties them, so what waits is
// taken into the ring first.
void SerialLine::use_fifo()
{
    fifo_found_on_ = (in8(base_ + FIFO_CONTROL) & IIR_FIFO_BITS) == IIR_FIFO_BITS;
    fifo_on_ = fifo_found_on_;
    if (fifo_on_)
        return;
    take_received();
    out8(base_ + FIFO_CONTROL, FCR_FIFOS_ON);
    fifo_on_ = (in8(base_ + FIFO_CONTROL) & IIR_FIFO_BITS) == IIR_FIFO_BITS;
    if (!fifo_on_)
        out8(base_ + FIFO_CONTROL, FCR_FIFOS_OFF);
}

void SerialLine::drop_dtr(uint32_t ticks)
{
    if (fossil_)
        fossil_call(FOSSIL_DTR, 0, fossil_port_);
    else
        out8(base_ + MODEM_CONTROL, static_cast<uint8_t>(in8(base_ + MODEM_CONTROL) & ~MCR_DTR));
    for (uint32_t start = bios_ticks(); ticks_since(start) < ticks;)
        take_received();
    if (fossil_)
        fossil_call(FOSSIL_DTR, 1, fossil_port_);
    else
        out8(base_ + MODEM_CONTROL, MCR_DTR_RTS);
}

void SerialLine::close(bool keep_call)
{
    if (!base_)
        return;
    if (fossil_) {
        // The driver keeps DTR as it is: raised for a call kept, and
        // raised again after a hang-up's drop, as the BBS expects it.
        fossil_call(FOSSIL_DEINIT, 0, fossil_port_);
        fossil_ = false;
        base_ = 0;
        return;
    }
    out8(base_ + LINE_CONTROL, LCR_DLAB);
    out8(base_ + DATA, static_cast<uint8_t>(saved_divisor_));
    out8(base_ + INTERRUPTS, static_cast<uint8_t>(saved_divisor_ >> 8));
    out8(base_ + LINE_CONTROL, saved_line_control_ & ~LCR_DLAB);
    out8(base_ + INTERRUPTS, saved_interrupts_);
    out8(base_ + LINE_CONTROL, saved_line_control_);
    out8(base_ + MODEM_CONTROL, keep_call ? saved_modem_control_ | MCR_DTR_RTS : saved_modem_control_);
    if (fifo_on_ && !fifo_found_on_)
        out8(base_ + FIFO_CONTROL, FCR_FIFOS_OFF);
    fifo_on_ = false;
    base_ = 0;
}

bool SerialLine::carrier_detect() const { return (modem_status() & MSR_CARRIER) != 0; }

void SerialLine::keep_call_lines() { call_lines_ = modem_status() & (MSR_CARRIER | MSR_DATA_SET_READY); }

bool SerialLine::call_up() const { return (modem_status() & call_lines_) == call_lines_; }

uint8_t SerialLine::status() const
{
    return fossil_ ? static_cast<uint8_t>(fossil_call(FOSSIL_STATUS, 0, fossil_port_).eax >> 8)
                   : in8(base_ + LINE_STATUS);
}

uint8_t SerialLine::modem_status() const
{
    return fossil_ ? static_cast<uint8_t>(fossil_call(FOSSIL_STATUS, 0, fossil_port_).eax)
                   : in8(base_ + MODEM_STATUS);
}

uint8_t SerialLine::read_data()
{
    return fossil_ ? static_cast<uint8_t>(fossil_call(FOSSIL_RECEIVE, 0, fossil_port_).eax) : in8(base_ + DATA);
}

uint16_t SerialLine::transmit(const char* bytes, uint16_t count)
{
    uint16_t sent = 0;
    if (fossil_) {
        while (sent < count &&
               (fossil_call(FOSSIL_TRANSMIT_NO_WAIT, static_cast<uint8_t>(bytes[sent]), fossil_port_).eax & 0xFFFF) == 1)
            ++sent;
        return sent;
    }
    if (!(status() & LSR_TRANSMIT_HOLD_EMPTY))
        return 0;
    for (uint8_t room = fifo_on_ ? TRANSMIT_FIFO_BYTES : 1; room > 0 && sent < count; --room)
        out8(base_ + DATA, static_cast<uint8_t>(bytes[sent++]));
    return sent;
}

void SerialLine::take_received()
{
    for (;;) {
        const uint8_t line_status = status();
        if (line_status & LSR_OVERRUN)
            begin_flood();
        if (!(line_status & LSR_DATA_READY))
            return;
        uint8_t byte = read_data();
        uint16_t next = static_cast<uint16_t>((ring_head_ + 1) % sizeof ring_);
        if (!flooding_ && next == ring_tail_)
            begin_flood();
        if (flooding_) {
            ++dropped_;
            flood_tick_ = bios_ticks();
            continue;
        }
        ring_[ring_head_] = byte;
        ring_head_ = next;
    }
}

void SerialLine::begin_flood()
{
    if (!flooding_) {
        dropped_ += static_cast<uint16_t>((ring_head_ + sizeof ring_ - ring_tail_) % sizeof ring_);
        ring_tail_ = ring_head_;
        flooding_ = true;
        flood_began_ = true;
    }
    flood_tick_ = bios_ticks();
}

void SerialLine::forget_dropped() { dropped_ = 0; }

bool SerialLine::flood_began()
{
    bool began = flood_began_;
    flood_began_ = false;
    return began;
}

int16_t SerialLine::receive(uint32_t microseconds)
{
    Stopwatch watch;
    watch.start();
    return receive_by(watch, microseconds);
}

int16_t SerialLine::receive_by(Stopwatch& watch, uint32_t limit)
{
    take_received();
    if (flooding_) {
        if (ticks_since(flood_tick_) < flood_quiet_ticks_)
            return -1;
        flooding_ = false;
    }
    while (ring_head_ == ring_tail_ && watch.microseconds() < limit)
        take_received();
    if (flooding_ || ring_head_ == ring_tail_)
        return -1;
    uint8_t byte = ring_[ring_tail_];
    ring_tail_ = static_cast<uint16_t>((ring_tail_ + 1) % sizeof ring_);
    return byte;
}

bool SerialLine::send(const char* bytes, uint16_t count)
{
    uint16_t sent = 0;
    while (sent < count) {
        take_received();
        const uint16_t went = transmit(bytes + sent, static_cast<uint16_t>(count - sent));
        if (went == 0 && !call_up())
            return false;
        sent = static_cast<uint16_t>(sent + went);
    }
    return true;
}

void SerialLine::drain()
{
    // What the transmitter holds, and a FOSSIL driver's output buffer,
    // twice over; in BIOS ticks, as a large buffer at a slow rate takes
    // longer than a stopwatch counts.
    const uint32_t microseconds = 2 * (TRANSMIT_FIFO_BYTES + 1 + static_cast<uint32_t>(fossil_output_bytes_)) * character_microseconds_;
    const uint32_t ticks = microseconds / TICK_MICROSECONDS + 2;
    for (uint32_t start = bios_ticks(); !(status() & LSR_TRANSMITTER_EMPTY) && call_up() && ticks_since(start) < ticks;)
        take_received();
}

namespace {

constexpr uint16_t TIMER_COUNT = 0x40;    // channel 0's count
constexpr uint16_t TIMER_CONTROL = 0x43;
constexpr uint8_t LATCH_CHANNEL_0 = 0x00;

uint16_t timer_count()
{
    __asm__ volatile("cli" ::: "memory");
    out8(TIMER_CONTROL, LATCH_CHANNEL_0);
    const uint8_t low = in8(TIMER_COUNT);
    const uint8_t high = in8(TIMER_COUNT);
    __asm__ volatile("sti" ::: "memory");
    return static_cast<uint16_t>(low | high << 8);
}

}  // namespace

void Stopwatch::start()
{
    last_ = timer_count();
    counts_ = 0;
}

uint32_t Stopwatch::microseconds()
{
    const uint16_t now = timer_count();
    counts_ += static_cast<uint16_t>(last_ - now);
    last_ = now;
    // Two counts a clock: 1,000,000 / 1,193,182 / 2 = 0.41905 µs a count.
    return counts_ < 0x00800000 ? counts_ * 419 / 1000 : 0xFFFFFFFF;
}

uint32_t bios_ticks()
{
    // Two word reads: read again when the timer interrupt came between them.
    FarPointer count = far_pointer_at(0x40, 0x6C);
    uint32_t before, after;
    do {
        before = far_read16(count) | static_cast<uint32_t>(far_read16(far_add(count, 2))) << 16;
        after = far_read16(count) | static_cast<uint32_t>(far_read16(far_add(count, 2))) << 16;
    } while (before != after);
    return after;
}

uint32_t ticks_since(uint32_t start)
{
    uint32_t now = bios_ticks();
    return now >= start ? now - start : now + TICKS_PER_DAY - start;
}

uint32_t seconds_to_ticks(uint16_t seconds)
{
    // 1,193,182 / 65,536 ticks a second = 18.2065...
    return (static_cast<uint32_t>(seconds) * 182065u + 9999u) / 10000u;
}

}  // namespace doshost
