#include "doshost/serial_line.h"

#include "doshost/far_memory.h"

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
constexpr uint16_t SCRATCH = 7;

constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t MCR_DTR_RTS = 0x03;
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
// The quiet that ends a flood: two tick boundaries, more than 50 ms.
constexpr uint32_t FLOOD_QUIET_TICKS = 2;
constexpr uint8_t LSR_TRANSMIT_HOLD_EMPTY = 0x20;
constexpr uint8_t LSR_TRANSMITTER_EMPTY = 0x40;
constexpr uint8_t MSR_DATA_SET_READY = 0x20;
constexpr uint8_t MSR_CARRIER = 0x80;

constexpr uint16_t DIVISOR_115200 = 1;  // 1.8432 MHz / 16 / 115200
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

}  // namespace

bool SerialLine::open(uint8_t port)
{
    uint16_t base = far_read16(far_pointer_at(0x40, static_cast<uint16_t>(2 * (port - 1))));
    if (base == 0)
        base = STANDARD_BASE[port - 1];
    // A UART keeps what is written to its scratch register; an empty
    // address reads back something else.
    out8(base + SCRATCH, 0x5A);
    if (in8(base + SCRATCH) != 0x5A)
        return false;
    saved_line_control_ = in8(base + LINE_CONTROL);
    out8(base + LINE_CONTROL, saved_line_control_ & ~LCR_DLAB);
    saved_interrupts_ = in8(base + INTERRUPTS);
    saved_modem_control_ = in8(base + MODEM_CONTROL);
    out8(base + LINE_CONTROL, LCR_DLAB);
    saved_divisor_ = static_cast<uint16_t>(in8(base + DATA) | in8(base + INTERRUPTS) << 8);
    out8(base + LINE_CONTROL, LCR_8N1);
    out8(base + INTERRUPTS, 0);
    out8(base + LINE_CONTROL, LCR_DLAB);
    out8(base + DATA, DIVISOR_115200 & 0xFF);
    out8(base + INTERRUPTS, DIVISOR_115200 >> 8);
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

void SerialLine::close()
{
    if (!base_)
        return;
    out8(base_ + LINE_CONTROL, LCR_DLAB);
    out8(base_ + DATA, static_cast<uint8_t>(saved_divisor_));
    out8(base_ + INTERRUPTS, static_cast<uint8_t>(saved_divisor_ >> 8));
    out8(base_ + LINE_CONTROL, saved_line_control_ & ~LCR_DLAB);
    out8(base_ + INTERRUPTS, saved_interrupts_);
    out8(base_ + LINE_CONTROL, saved_line_control_);
    out8(base_ + MODEM_CONTROL, saved_modem_control_);
    if (fifo_on_ && !fifo_found_on_)
        out8(base_ + FIFO_CONTROL, FCR_FIFOS_OFF);
    fifo_on_ = false;
    base_ = 0;
}

bool SerialLine::carrier_detect() const { return (in8(base_ + MODEM_STATUS) & MSR_CARRIER) != 0; }

void SerialLine::keep_call_lines() { call_lines_ = in8(base_ + MODEM_STATUS) & (MSR_CARRIER | MSR_DATA_SET_READY); }

bool SerialLine::call_up() const { return (in8(base_ + MODEM_STATUS) & call_lines_) == call_lines_; }

uint8_t SerialLine::status() const { return in8(base_ + LINE_STATUS); }

void SerialLine::take_received()
{
    for (;;) {
        const uint8_t line_status = status();
        if (line_status & LSR_OVERRUN)
            begin_flood();
        if (!(line_status & LSR_DATA_READY))
            return;
        uint8_t byte = in8(base_ + DATA);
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

int16_t SerialLine::receive(uint16_t spins)
{
    take_received();
    if (flooding_) {
        if (ticks_since(flood_tick_) < FLOOD_QUIET_TICKS)
            return -1;
        flooding_ = false;
    }
    for (uint16_t i = 0; ring_head_ == ring_tail_ && i < spins; ++i)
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
        if (!(status() & LSR_TRANSMIT_HOLD_EMPTY)) {
            if (!call_up())
                return false;
            continue;
        }
        for (uint8_t room = fifo_on_ ? TRANSMIT_FIFO_BYTES : 1; room > 0 && sent < count; --room)
            out8(base_ + DATA, static_cast<uint8_t>(bytes[sent++]));
    }
    return true;
}

void SerialLine::drain(uint32_t spins)
{
    for (uint32_t i = 0; i < spins && !(status() & LSR_TRANSMITTER_EMPTY) && call_up(); ++i)
        take_received();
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
