// The user as a caller on a serial line, with the local keyboard and
// screen as the sysop's console beside it; and the idle limit that both
// this and the plain console run may have.

#include "doshost/command_line.h"
#include "doshost/dos.h"
#include "doshost/host.h"
#include "host/keys.h"

namespace doshost {
namespace {

// How long a poll waits for a byte from the caller when none is there, in
// passes of the wait: a read of the UART's line status and the loop around
// it, which takes about as long on any PC (an I/O cycle on the bus, whatever
// the processor's speed; DOSBox imitates that).  Right after a byte it waits
// long: the bytes of one ESC [ B may reach the UART far apart (a modem, or a
// network that split them), and the menu makes exactly one poll after "[".
// Otherwise it waits its share of the menu's wait after ESC, a count of
// polls, so that the wait lasts ESC_WAIT_MICROSECONDS as on every host: long
// enough for the rest of an arrow, short enough for a lone Esc.
// bench/lbhost-bench.sh prints what the waits come to under DOSBox.
constexpr uint32_t STATUS_READ_NANOSECONDS = 1750;
constexpr uint16_t SPINS_AFTER_A_BYTE = 2000;
constexpr uint32_t QUIET_SPINS = ESC_WAIT_MICROSECONDS * 1000ull / STATUS_READ_NANOSECONDS / ESC_WAIT_POLLS;
static_assert(QUIET_SPINS > 0 && QUIET_SPINS <= 0xFFFF, "a quiet poll's wait fits a count of status reads");
constexpr uint16_t SPINS_WHEN_QUIET = static_cast<uint16_t>(QUIET_SPINS);

constexpr uint8_t ESC = 0x1B;

// How long the last bytes may take to leave the transmitter at the end, in
// status reads: far more than a full FIFO needs at the slowest rate.
constexpr uint32_t DRAIN_SPINS = 200000;

// Ticks to wait after the transmitter is empty: at least one whole tick.
constexpr uint32_t LINGER_TICKS = 2;

// The modem answers a call on its first ring.
constexpr char ANSWER_ON_FIRST_RING[] = "ATS0=1\r";
// How long the modem may take to say CONNECT once carrier detect is up.
constexpr uint32_t CONNECT_MESSAGE_TICKS = 18;

const char* com_name(uint8_t port) { return port == 1 ? "COM1" : "COM2"; }

// Telnet's protocol bytes, for a line that passes them through (/I).
constexpr uint8_t IAC = 0xFF;
constexpr uint8_t SB = 0xFA;  // sub-negotiation, up to IAC SE
constexpr uint8_t SE = 0xF0;
constexpr uint8_t WILL = 0xFB, WONT = 0xFC, DO = 0xFD, DONT = 0xFE;  // each with one option byte
// A sub-negotiation longer than this is taken as lost: the input starts
// again with the next byte.
constexpr uint8_t SUBNEGOTIATION_MOST = 64;

enum TelnetState : uint8_t { TELNET_DATA, TELNET_COMMAND, TELNET_OPTION, TELNET_SUB, TELNET_SUB_IAC };

// One byte from the line through the telnet filter: the byte when it is
// the caller's data, -1 when it belongs to a command.
int16_t telnet_data(uint8_t byte)
{
    Caller& caller = session.caller;
    switch (caller.telnet_state) {
    case TELNET_DATA:
        if (byte != IAC)
            return byte;
        caller.telnet_state = TELNET_COMMAND;
        return -1;
    case TELNET_COMMAND:
        if (byte == IAC) {  // IAC IAC: the data byte 0xFF
            caller.telnet_state = TELNET_DATA;
            return byte;
        }
        caller.subnegotiation_length = 0;
        caller.telnet_state = byte == SB                                                  ? TELNET_SUB
                              : (byte == WILL || byte == WONT || byte == DO || byte == DONT) ? TELNET_OPTION
                                                                                          : TELNET_DATA;
        return -1;
    case TELNET_OPTION:
        caller.telnet_state = TELNET_DATA;
        return -1;
    case TELNET_SUB:
    case TELNET_SUB_IAC:
        if (caller.telnet_state == TELNET_SUB_IAC && byte == SE) {
            caller.telnet_state = TELNET_DATA;
            return -1;
        }
        caller.telnet_state = byte == IAC && caller.telnet_state == TELNET_SUB ? TELNET_SUB_IAC : TELNET_SUB;
        if (++caller.subnegotiation_length > SUBNEGOTIATION_MOST)
            caller.telnet_state = TELNET_DATA;
        return -1;
    }
    return -1;
}

// The caller's next data byte, or -1, waiting up to `spins` for the first
// byte from the line; with /I past telnet's commands.
int16_t receive_from_caller(uint16_t spins);

// An escape sequence from the caller reaches the menu whole or not at all:
// ESC and what follows it closely are gathered until the sequence ends
// (ESC x, ESC O x, ESC [ ... and a final byte), then passed one per poll.
// A flood that begins meanwhile drops what was gathered with it.
constexpr uint8_t ESCAPE_MOST = 8;
struct Gathered {
    uint8_t bytes[ESCAPE_MOST];
    uint8_t count, next;
};
Gathered gathered;

int16_t next_caller_byte(uint16_t spins)
{
    if (gathered.next < gathered.count)
        return gathered.bytes[gathered.next++];
    int16_t byte = receive_from_caller(spins);
    if (byte != ESC)
        return byte;
    SerialLine& line = session.caller.line;
    line.flood_began();  // only a flood from here on counts
    gathered.bytes[0] = ESC;
    gathered.count = 1;
    while (gathered.count < ESCAPE_MOST) {
        int16_t next = receive_from_caller(SPINS_AFTER_A_BYTE);
        if (line.flood_began()) {
            gathered.count = 0;
            return -1;
        }
        if (next < 0)
            break;
        gathered.bytes[gathered.count++] = static_cast<uint8_t>(next);
        const uint8_t introducer = gathered.bytes[1];
        if (gathered.count == 2 ? introducer != '[' && introducer != 'O'
                                : introducer == 'O' || (next >= 0x40 && next <= 0x7E))
            break;
    }
    gathered.next = 1;
    return ESC;
}

int16_t receive_from_caller(uint16_t spins)
{
    SerialLine& line = session.caller.line;
    for (;;) {
        int16_t byte = line.receive(spins);
        if (byte < 0 || !session.caller.telnet)
            return byte;
        int16_t data = telnet_data(static_cast<uint8_t>(byte));
        if (data >= 0)
            return data;
        spins = SPINS_AFTER_A_BYTE;  // the rest of the command follows closely
    }
}

// The BIOS keyboard buffer: a ring of words (scan code, character) in the
// BIOS data area, between the offsets at 40:80h and 40:82h, read from the
// head at 40:1Ah, written at the tail at 40:1Ch.
constexpr uint16_t BIOS_DATA = 0x40;
constexpr uint16_t KEYBOARD_TAIL = 0x1C;
constexpr uint16_t KEYBOARD_BUFFER_START = 0x80;
constexpr uint16_t KEYBOARD_BUFFER_END = 0x82;
// What the BIOS places for Ctrl+Break.
constexpr uint16_t CTRL_BREAK = 0x0000;
constexpr uint8_t CTRL_C = 0x03;

uint16_t bios_word(uint16_t offset) { return far_read16(far_pointer_at(BIOS_DATA, offset)); }

// The keys struck at the console since the wait began (its tail then in
// `kept_tail`) are taken back out of the buffer, so that none is left for
// the menu; keys typed ahead before LBHOST waited stay.  True when one of
// them was Esc, Ctrl+C or Ctrl+Break.
bool console_cancels_wait(uint16_t kept_tail)
{
    bool cancel = false;
    __asm__ volatile("cli" ::: "memory");
    const uint16_t tail = bios_word(KEYBOARD_TAIL), start = bios_word(KEYBOARD_BUFFER_START),
                   end = bios_word(KEYBOARD_BUFFER_END);
    for (uint16_t at = kept_tail; at != tail;) {
        const uint16_t key = bios_word(at);
        const uint8_t character = static_cast<uint8_t>(key);
        cancel = cancel || key == CTRL_BREAK || character == ESC || character == CTRL_C;
        at = static_cast<uint16_t>(at + 2);
        if (at >= end)
            at = start;
    }
    far_write16(far_pointer_at(BIOS_DATA, KEYBOARD_TAIL), kept_tail);
    __asm__ volatile("sti" ::: "memory");
    return cancel;
}

void key_arrived() { session.caller.last_key = bios_ticks(); }

void check_idle()
{
    Caller& caller = session.caller;
    if (caller.idle_limited && ticks_since(caller.last_key) >= caller.idle_ticks)
        hang_up("no key for ", caller.idle_seconds, caller.idle_seconds == 1 ? " second" : " seconds");
}

[[noreturn]] void carrier_lost()
{
    hang_up(session.caller.line.port() == 1 ? "the caller on COM1 hung up" : "the caller on COM2 hung up");
}

// The modem's "CONNECT ..." line, which comes around the time carrier
// detect rises: skipped up to its line end, so that the menu's first poll
// sees the caller's first key.  A modem that says nothing costs a second.
void skip_connect_message(SerialLine& line)
{
    const char* const word = "CONNECT";
    uint8_t matched = 0;
    bool in_message = false;
    uint32_t start = bios_ticks();
    while (ticks_since(start) < CONNECT_MESSAGE_TICKS) {
        int16_t byte = line.receive(SPINS_AFTER_A_BYTE);
        if (byte < 0)
            continue;
        if (in_message) {
            if (byte == '\n')
                return;
        } else {
            matched = byte == word[matched] ? static_cast<uint8_t>(matched + 1) : (byte == word[0] ? 1 : 0);
            in_message = word[matched] == '\0';
        }
    }
}

}  // namespace

void open_caller_line(uint8_t port, bool telnet)
{
    session.caller.telnet = telnet;
    if (!session.caller.line.open(port))
        fail(EXIT_FILE, "cannot open", com_name(port), "no serial port answers there");
}

bool wait_for_caller(int32_t wait_seconds, bool modem)
{
    SerialLine& line = session.caller.line;
    say("lbhost: waiting for a caller on ");
    say(com_name(line.port()));
    say("\r\n");
    uint32_t start = bios_ticks();
    uint32_t limit = wait_seconds == NO_SECONDS ? 0 : seconds_to_ticks(static_cast<uint16_t>(wait_seconds));
    const uint16_t kept_tail = bios_word(KEYBOARD_TAIL);
    if (modem)
        line.send(ANSWER_ON_FIRST_RING, sizeof ANSWER_ON_FIRST_RING - 1);
    // A modem raises carrier detect for a call; what it says before (its
    // echo, OK, RING) is not the caller's.  A direct line may never raise
    // it (DOSBox's nullmodem does not when a client connects): there the
    // caller's first key is the call, and it is not passed on, nor are the
    // bytes that come with it (a telnet client sends Enter as CR LF or CR
    // NUL, an arrow as three bytes).
    while (!line.carrier_detect()) {
        if ((line.receive(0) >= 0 || line.flood_began()) && !modem) {
            while (line.receive(SPINS_AFTER_A_BYTE) >= 0) {
            }
            break;
        }
        if (console_cancels_wait(kept_tail)) {
            say("lbhost: the wait for a caller on ");
            say(com_name(line.port()));
            say(" was cancelled at the console\r\n");
            finish(EXIT_HANG_UP);
        }
        if (wait_seconds != NO_SECONDS && ticks_since(start) >= limit)
            hang_up("nobody called within ", wait_seconds, wait_seconds == 1 ? " second" : " seconds");
    }
    console_cancels_wait(kept_tail);  // a key struck as the call came is not the menu's either
    line.keep_call_lines();
    if (modem)
        skip_connect_message(line);
    line.forget_dropped();
    return line.has_call_lines();
}

void start_idle_clock(int32_t idle_seconds)
{
    Caller& caller = session.caller;
    caller.idle_limited = idle_seconds >= 0;
    if (caller.idle_limited) {
        caller.idle_seconds = static_cast<uint16_t>(idle_seconds);
        caller.idle_ticks = seconds_to_ticks(caller.idle_seconds);
    }
    key_arrived();
}

int16_t poll_caller()
{
    session.screen.flush();  // to the caller and the mirror, before the caller acts
    SerialLine& line = session.caller.line;
    int16_t byte = next_caller_byte(session.caller.byte_last_poll ? SPINS_AFTER_A_BYTE : SPINS_WHEN_QUIET);
    // Looked at after the byte: a modem drops carrier detect first and then
    // says NO CARRIER, whose bytes are not the caller's.
    if (session.caller.carrier_lost || !line.call_up())
        carrier_lost();
    session.caller.byte_last_poll = byte >= 0;
    if (byte < 0)
        byte = poll_console();
    if (byte >= 0) {
        key_arrived();
        return byte;
    }
    check_idle();
    return 0;
}

int16_t poll_keyboard()
{
    session.screen.flush();  // what was painted shows before the user acts
    int16_t key = poll_console();
    if (key >= 0) {
        key_arrived();
        return key;
    }
    check_idle();
    return 0;
}

void send_to_caller(const char* bytes, uint16_t count)
{
    Caller& caller = session.caller;
    if (!caller.line.is_open() || caller.carrier_lost)
        return;
    if (!caller.telnet) {
        if (!caller.line.send(bytes, count))
            caller.carrier_lost = true;
        return;
    }
    // Through a telnet transport every 0xFF goes out doubled.
    static const char doubled_iac[2] = {static_cast<char>(IAC), static_cast<char>(IAC)};
    uint16_t from = 0;
    for (uint16_t i = 0; i <= count && !caller.carrier_lost; ++i) {
        if (i < count && static_cast<uint8_t>(bytes[i]) != IAC)
            continue;
        if (!caller.line.send(bytes + from, static_cast<uint16_t>(i - from)) ||
            (i < count && !caller.line.send(doubled_iac, 2)))
            caller.carrier_lost = true;
        from = static_cast<uint16_t>(i + 1);
    }
}

void drain_caller()
{
    Caller& caller = session.caller;
    if (!caller.line.is_open() || caller.carrier_lost)
        return;
    caller.line.drain(DRAIN_SPINS);
    // What left the UART may still be on its way: DOSBox's nullmodem
    // gathers outgoing bytes for its txdelay before it sends them on,
    // which a whole BIOS tick more covers.
    uint32_t start = bios_ticks();
    while (ticks_since(start) < LINGER_TICKS && caller.line.call_up()) {
    }
}

}  // namespace doshost
