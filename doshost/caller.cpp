// The user as a caller on a serial line, with the local keyboard and
// screen as the sysop's console beside it; and the idle limit that both
// this and the plain console run may have.

#include "doshost/command_line.h"
#include "doshost/dos.h"
#include "doshost/host.h"
#include "host/key_forms.h"

namespace doshost {
namespace {

// How long a poll waits for a byte from the caller when none is there.
// Right after a byte it waits for the next of a burst: several characters'
// time at the line's rate.  Otherwise it waits its share of the menu's
// wait after ESC, so that the wait lasts ESC_WAIT_MICROSECONDS as on every
// host: long enough for the rest of an arrow, short enough for a lone Esc.
// bench/lbhost-bench.sh prints what the waits come to under DOSBox.
uint32_t next_byte_microseconds() { return 40 * session.caller.line.character_microseconds(); }
constexpr uint32_t QUIET_POLL_MICROSECONDS = ESC_WAIT_MICROSECONDS / ESC_WAIT_POLLS;
// The rest of a key sequence may come far behind its start (a modem, or a
// network that split it): it is waited for this long from its ESC, as
// long as the native host holds a sequence's start, and never less than
// the next bytes of a burst take.
uint32_t sequence_microseconds()
{
    const uint32_t burst = next_byte_microseconds();
    return ESC_WAIT_MICROSECONDS > burst ? ESC_WAIT_MICROSECONDS : burst;
}

constexpr uint8_t ESC = 0x1B;

// Ticks to wait after the transmitter is empty: at least one whole tick.
constexpr uint32_t LINGER_TICKS = 2;

// The modem answers a call on its first ring.
constexpr char ANSWER_ON_FIRST_RING[] = "ATS0=1\r";
// How long DTR stays down for a hang-up: half a second, far longer than a
// modem takes to see it.
constexpr uint32_t HANG_UP_DTR_TICKS = 9;
// A modem that keeps its carrier through that is told to hang up: a
// second's silence either side of its escape, then the command.
constexpr uint32_t ESCAPE_GUARD_TICKS = 20;
constexpr char MODEM_ESCAPE[] = "+++";
constexpr char MODEM_HANG_UP[] = "ATH0\r";
// How long the modem may take to say CONNECT once carrier detect is up.
constexpr uint32_t CONNECT_MESSAGE_TICKS = 18;

}  // namespace

const char* com_name(uint8_t port)
{
    static char name[] = "COM1";
    name[3] = static_cast<char>('0' + port);
    return name;
}

namespace {

// Telnet's protocol bytes, for a line that passes them through (/I).
constexpr uint8_t IAC = 0xFF;
constexpr uint8_t SB = 0xFA;  // sub-negotiation, up to IAC SE
constexpr uint8_t SE = 0xF0;
constexpr uint8_t WILL = 0xFB, WONT = 0xFC, DO = 0xFD, DONT = 0xFE;  // each with one option byte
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
        caller.telnet_state = byte == SB                                                  ? TELNET_SUB
                              : (byte == WILL || byte == WONT || byte == DO || byte == DONT) ? TELNET_OPTION
                                                                                          : TELNET_DATA;
        return -1;
    case TELNET_OPTION:
        caller.telnet_state = TELNET_DATA;
        return -1;
    case TELNET_SUB:
    case TELNET_SUB_IAC:
        // Every byte of a sub-negotiation, however long, is dropped up to
        // its IAC SE: none of it is the caller's typing.
        if (caller.telnet_state == TELNET_SUB_IAC && byte == SE) {
            caller.telnet_state = TELNET_DATA;
            return -1;
        }
        caller.telnet_state = byte == IAC && caller.telnet_state == TELNET_SUB ? TELNET_SUB_IAC : TELNET_SUB;
        return -1;
    }
    return -1;
}

// The caller's next data byte, or -1, waiting up to `microseconds` for
// the first byte from the line, or until `watch` reaches `limit`; with /I
// past telnet's commands.
int16_t receive_from_caller(uint32_t microseconds);
int16_t receive_from_caller_by(Stopwatch& watch, uint32_t limit);

// An escape sequence from the caller reaches the menu whole, in the form
// the menu decodes, or not at all: ESC and what follows it are gathered
// until the sequence ends (ESC x, or ESC "[" or ESC "O", parameters and a
// final byte) or sequence_microseconds() have passed since the ESC, then
// translated by the key forms every host shares (host/key_forms.h) and
// passed one per poll.  A start that never completed goes out as it came
// when it is ESC or ESC and one byte (the Escape key; ESC "[" alone the
// menu drops), and is dropped when longer.  A flood that begins meanwhile
// drops what was gathered with it.
constexpr uint8_t ESCAPE_MOST = 20;  // ESC, the introducer, 16 parameters, the final byte
constexpr uint8_t LONGEST_PASSED_START = 2;
struct Gathered {
    uint8_t bytes[ESCAPE_MOST];
    uint8_t count, next;
};
Gathered gathered;

// A poll answers at once the polls that the menu makes after an ESC that
// was already waited for, so that the Escape key comes back after one
// wait, not two.
int16_t polls_answered_at_once;

// ESC and what was gathered after it, as the menu is to receive it.
void translate_gathered(bool complete)
{
    const uint8_t introducer = gathered.count > 1 ? gathered.bytes[1] : 0;
    const bool sequence = introducer == '[' || introducer == 'O';
    if (!complete) {
        if (gathered.count > LONGEST_PASSED_START)
            gathered.count = 0;
        return;
    }
    if (!sequence)
        return;  // ESC and a byte that starts no sequence: as sent
    const char final_byte = static_cast<char>(gathered.bytes[gathered.count - 1]);
    const char letter = menu_final_for(form_key(introducer == '[', reinterpret_cast<const char*>(gathered.bytes + 2),
                                                static_cast<uint8_t>(gathered.count - 3), final_byte));
    gathered.count = 0;
    if (letter) {
        gathered.bytes[0] = ESC;
        gathered.bytes[1] = CSI_BRACKET;
        gathered.bytes[2] = static_cast<uint8_t>(letter);
        gathered.count = 3;
    }
}

// The next byte for the menu; -1 for none, NOTHING_FOR_THE_MENU for a key
// the menu has no form for.
constexpr int16_t NOTHING_FOR_THE_MENU = -2;

int16_t next_caller_byte(uint32_t microseconds)
{
    if (gathered.next < gathered.count)
        return gathered.bytes[gathered.next++];
    int16_t byte = receive_from_caller(microseconds);
    if (byte >= 0)
        polls_answered_at_once = 0;  // the caller's next key: the menu waits no more
    if (byte != ESC)
        return byte;
    SerialLine& line = session.caller.line;
    line.flood_began();  // only a flood from here on counts
    Stopwatch since_escape;
    since_escape.start();
    gathered.bytes[0] = ESC;
    gathered.count = 1;
    bool complete = false;
    while (gathered.count < ESCAPE_MOST) {
        int16_t next = receive_from_caller_by(since_escape, sequence_microseconds());
        if (line.flood_began()) {
            gathered.count = 0;
            return -1;
        }
        if (next < 0)
            break;
        const uint8_t b = static_cast<uint8_t>(next);
        gathered.bytes[gathered.count++] = b;
        const uint8_t introducer = gathered.bytes[1];
        if (gathered.count == 2 ? introducer != '[' && introducer != 'O'
                                : is_sequence_final(b) || !(is_sequence_parameter(b) || is_sequence_intermediate(b))) {
            complete = gathered.count == 2 || is_sequence_final(b);
            break;
        }
    }
    const bool lone_escape = !complete && gathered.count == 1;
    // A byte outside the grammar (a control) breaks the start off: the
    // start is dropped, the byte counts on its own.
    const uint8_t last = gathered.bytes[gathered.count - 1];
    const bool broken = !complete && gathered.count > 2 && !is_sequence_parameter(last) && !is_sequence_intermediate(last);
    translate_gathered(complete);
    if (broken) {
        gathered.bytes[0] = last;
        gathered.count = 1;
    }
    gathered.next = 0;
    if (lone_escape)
        polls_answered_at_once = ESC_WAIT_POLLS;
    if (gathered.count == 0)
        return NOTHING_FOR_THE_MENU;
    return gathered.bytes[gathered.next++];
}

int16_t receive_from_caller_by(Stopwatch& watch, uint32_t limit)
{
    SerialLine& line = session.caller.line;
    for (;;) {
        int16_t byte = line.receive_by(watch, limit);
        if (byte < 0 || !session.caller.telnet)
            return byte;
        int16_t data = telnet_data(static_cast<uint8_t>(byte));
        if (data >= 0)
            return data;
        // The rest of the command follows closely; a wait that was longer
        // (the rest of a key sequence) keeps its deadline.
        const uint32_t command_end = watch.microseconds() + next_byte_microseconds();
        if (limit < command_end)
            limit = command_end;
    }
}

int16_t receive_from_caller(uint32_t microseconds)
{
    Stopwatch watch;
    watch.start();
    return receive_from_caller_by(watch, microseconds);
}

// The BIOS keyboard buffer: a ring of words (scan code, character) in the
// BIOS data area, between the offsets at 40:80h and 40:82h, read from the
// head at 40:1Ah, written at the tail at 40:1Ch.
constexpr uint16_t BIOS_DATA = 0x40;
constexpr uint16_t KEYBOARD_HEAD = 0x1A;
constexpr uint16_t KEYBOARD_TAIL = 0x1C;
constexpr uint16_t KEYBOARD_BUFFER_START = 0x80;
constexpr uint16_t KEYBOARD_BUFFER_END = 0x82;
// What the BIOS places for Ctrl+Break.
constexpr uint16_t CTRL_BREAK = 0x0000;
constexpr uint8_t CTRL_C = 0x03;

uint16_t bios_word(uint16_t offset) { return far_read16(far_pointer_at(BIOS_DATA, offset)); }

// The keys typed ahead before LBHOST waited: the ring from `head` to `tail`.
struct TypedAhead {
    uint16_t head, tail;
};

TypedAhead typed_ahead() { return {bios_word(KEYBOARD_HEAD), bios_word(KEYBOARD_TAIL)}; }

// Bytes from `from` forwards to `to` in the ring [start, end).
uint16_t ring_distance(uint16_t from, uint16_t to, uint16_t start, uint16_t end)
{
    return static_cast<uint16_t>(to >= from ? to - from : to + (end - start) - from);
}

// The keys struck at the console since the wait began are taken back out
// of the buffer, so that none is left for the menu; keys typed ahead
// before LBHOST waited stay.  A BIOS that empties the ring for Ctrl+Break
// (head and tail to the start, then the break's 0000) took the typed-ahead
// keys with it: then the ring is left empty, and none of the sysop's
// earlier keys comes back at the DOS prompt.  True when one of the struck
// keys was Esc, Ctrl+C or Ctrl+Break.
bool console_cancels_wait(TypedAhead kept)
{
    bool cancel = false;
    __asm__ volatile("cli" ::: "memory");
    const uint16_t head = bios_word(KEYBOARD_HEAD), tail = bios_word(KEYBOARD_TAIL),
                   start = bios_word(KEYBOARD_BUFFER_START), end = bios_word(KEYBOARD_BUFFER_END);
    // The head still on the typed-ahead keys: what follows them was struck.
    const bool kept_whole = ring_distance(kept.head, head, start, end) <= ring_distance(kept.head, kept.tail, start, end);
    for (uint16_t at = kept_whole ? kept.tail : head; at != tail;) {
        const uint16_t key = bios_word(at);
        const uint8_t character = static_cast<uint8_t>(key);
        cancel = cancel || key == CTRL_BREAK || character == ESC || character == CTRL_C;
        at = static_cast<uint16_t>(at + 2);
        if (at >= end)
            at = start;
    }
    far_write16(far_pointer_at(BIOS_DATA, KEYBOARD_TAIL), kept_whole ? kept.tail : head);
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
    say("lbhost: hang-up: the caller on ");
    say(com_name(session.caller.line.port()));
    hang_up_after(" hung up");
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
        int16_t byte = line.receive(next_byte_microseconds());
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

void open_caller_line(uint8_t port, uint32_t rate, bool telnet, bool fossil)
{
    session.caller.telnet = telnet;
    if (fossil) {
        if (!session.caller.line.open_fossil(port, rate))
            fail(EXIT_NO_FOSSIL, "cannot open", com_name(port), "no FOSSIL driver is loaded for it");
        return;
    }
    if (!session.caller.line.open(port, rate ? rate : SerialLine::FASTEST_RATE))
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
    session.caller.modem = modem;
    const TypedAhead kept = typed_ahead();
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
            while (line.receive(next_byte_microseconds()) >= 0) {
            }
            break;
        }
        if (console_cancels_wait(kept)) {
            say("lbhost: the wait for a caller on ");
            say(com_name(line.port()));
            say(" was cancelled at the console\r\n");
            finish(EXIT_HANG_UP);
        }
        if (wait_seconds != NO_SECONDS && ticks_since(start) >= limit)
            hang_up("nobody called within ", wait_seconds, wait_seconds == 1 ? " second" : " seconds");
    }
    console_cancels_wait(kept);  // a key struck as the call came is not the menu's either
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
    const uint32_t wait = polls_answered_at_once > 0 ? 0
                          : session.caller.byte_last_poll ? next_byte_microseconds()
                                                          : QUIET_POLL_MICROSECONDS;
    int16_t byte = next_caller_byte(wait);
    // Looked at after the byte: a modem drops carrier detect first and then
    // says NO CARRIER, whose bytes are not the caller's.
    if (session.caller.carrier_lost || !line.call_up())
        carrier_lost();
    session.caller.byte_last_poll = byte >= 0;
    if (byte == -1 && polls_answered_at_once > 0)
        --polls_answered_at_once;
    if (byte == NOTHING_FOR_THE_MENU) {
        key_arrived();  // a key all the same: the caller is there
        byte = -1;
    }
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
    caller.line.drain();
    // What left the UART may still be on its way: DOSBox's nullmodem
    // gathers outgoing bytes for its txdelay before it sends them on,
    // which a whole BIOS tick more covers.
    uint32_t start = bios_ticks();
    while (ticks_since(start) < LINGER_TICKS && caller.line.call_up()) {
    }
}

namespace {

void wait_ticks(SerialLine& line, uint32_t ticks)
{
    for (uint32_t start = bios_ticks(); ticks_since(start) < ticks;)
        line.receive(0);
}

}  // namespace

void end_call(bool handed_back)
{
    SerialLine& line = session.caller.line;
    if (!line.is_open())
        return;
    if (!handed_back) {
        line.drop_dtr(HANG_UP_DTR_TICKS);
        if (session.caller.modem && line.carrier_detect()) {
            wait_ticks(line, ESCAPE_GUARD_TICKS);
            line.send(MODEM_ESCAPE, sizeof MODEM_ESCAPE - 1);
            wait_ticks(line, ESCAPE_GUARD_TICKS);
            line.send(MODEM_HANG_UP, sizeof MODEM_HANG_UP - 1);
            line.drain();
        }
    }
    line.close(handed_back);
}

}  // namespace doshost
