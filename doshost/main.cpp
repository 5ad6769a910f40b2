// LBHOST: a DOS host for lightbar plug-in images.
//
//   LBHOST [/S:FILE] [/K:FILE] IMAGE CONFIG
//   LBHOST /C:PORT|/F:PORT [/B:RATE] [/M] [/W:SECONDS] [/T:SECONDS] [/S:FILE] IMAGE CONFIG
//
// Loads IMAGE with DOS's own loader, checks that it is a plug-in of kit
// 2.01, gives it this host's services, runs it once with CONFIG as its
// configuration file and then reports the keystrokes it left in the BIOS
// keyboard buffer.  With /C the user is a caller on a serial port and the
// local screen and keyboard are the sysop's console.  This file is the command line; the run is session.cpp,
// the image plugin_image.cpp, the services services.cpp.

#include "doshost/command_line.h"
#include "doshost/dos.h"
#include "doshost/host.h"

namespace doshost {
namespace {

char tail_copy[128];

const char* const USAGE = "usage: LBHOST [/C:PORT|/F:PORT [/B:RATE] [/M] [/I] [/W:SECONDS]] [/T:SECONDS] [/S:FILE] [/K:FILE] IMAGE CONFIG";

const char* const HELP =
    "\r\n  /S:FILE     the menu's terminal output to FILE instead of the screen"
    "\r\n  /K:FILE     keys from FILE instead of the keyboard (one byte per poll)"
    "\r\n  /C:PORT     serve a caller on COM1 or COM2; the screen and keyboard stay"
    "\r\n              the console"
    "\r\n  /F:PORT     the same on COM1 to COM9 through the FOSSIL driver loaded for it"
    "\r\n  /B:RATE     the line's bits a second: with /C 300 to 115200 (115200), with"
    "\r\n              /F 300 to 38400 (else the rate the driver keeps)"
    "\r\n  /M          with /C or /F: a modem on the port answers the call (ATS0=1)"
    "\r\n  /I          with /C or /F: the line is a telnet transport that passes protocol"
    "\r\n              bytes through: they are taken out, and 0xFF is sent doubled"
    "\r\n  /W:SECONDS  with /C or /F: wait at most this long for a caller"
    "\r\n  /T:SECONDS  hang up after this long without a key\r\n";

// "lbhost: WHAT [WORD]; usage: ...", errorlevel 1.
[[noreturn]] void usage_error(const char* what, const char* word)
{
    say("lbhost: ");
    say(what);
    if (word) {
        say(" ");
        say(word);
    }
    say("; ");
    say(USAGE);
    say("\r\n");
    finish(EXIT_USAGE);
}

bool option_value(char* word, char letter, const char** value)
{
    char l = word[1] >= 'a' && word[1] <= 'z' ? static_cast<char>(word[1] - 'a' + 'A') : word[1];
    if ((word[0] != '/' && word[0] != '-') || l != letter || word[2] != ':' || word[3] == '\0')
        return false;
    *value = word + 3;
    return true;
}

// 0 to 65535 seconds, in decimal digits only.
int32_t seconds_value(const char* word, const char* digits)
{
    int32_t seconds = 0;
    for (const char* d = digits; *d; ++d) {
        if (*d < '0' || *d > '9' || seconds > 6553 || (seconds == 6553 && *d > '5'))
            usage_error("seconds are a whole number from 0 to 65535, not", word);
        seconds = seconds * 10 + (*d - '0');
    }
    return seconds;
}

// A rate the UART's divisor gives: 115200 divided by a whole number, at
// least 300.
uint32_t rate_value(const char* word, const char* digits)
{
    uint32_t rate = 0;
    for (const char* d = digits; *d && rate <= SerialLine::FASTEST_RATE; ++d) {
        if (*d < '0' || *d > '9')
            rate = 0xFFFFFFFF;
        else
            rate = rate * 10 + static_cast<uint32_t>(*d - '0');
    }
    if (!SerialLine::is_rate(rate))
        usage_error("the line rate is 115200 divided by a whole number, 300 to 115200 (2400, 9600, 38400, ...), not", word);
    return rate;
}

}  // namespace

Options parse_command_line()
{
    bool whole = true;
    const char* tail = command_tail(&whole);
    uint16_t n = 0;
    while (tail[n] && n + 1u < sizeof tail_copy) {
        tail_copy[n] = tail[n];
        ++n;
    }
    tail_copy[n] = '\0';

    Options options = {};
    options.wait_seconds = NO_SECONDS;
    options.idle_seconds = NO_SECONDS;
    const char* plain[3] = {};
    const char* rate_word = nullptr;
    int plain_count = 0;
    char* p = tail_copy;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            *p++ = '\0';
        if (*p == '\0')
            break;
        char* word = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        if (*p)
            *p++ = '\0';
        if ((word[0] == '/' || word[0] == '-') && word[1] == '?' && word[2] == '\0') {
            say(USAGE);
            say(HELP);
            finish(EXIT_HANDED_BACK);
        }
        const char* value = nullptr;
        if ((word[0] == '/' || word[0] == '-') && (word[1] == 'M' || word[1] == 'm') && word[2] == '\0') {
            options.modem = true;
            continue;
        }
        if ((word[0] == '/' || word[0] == '-') && (word[1] == 'I' || word[1] == 'i') && word[2] == '\0') {
            options.telnet = true;
            continue;
        }
        if (option_value(word, 'S', &options.screen) || option_value(word, 'K', &options.keys))
            continue;
        if (option_value(word, 'C', &value)) {
            if ((value[0] != '1' && value[0] != '2') || value[1] != '\0')
                usage_error("the serial port is COM1 or COM2, not", word);
            if (options.port)
                usage_error("one serial port, not another:", word);
            options.port = static_cast<uint8_t>(value[0] - '0');
            continue;
        }
        if (option_value(word, 'F', &value)) {
            if (value[0] < '1' || value[0] > '9' || value[1] != '\0')
                usage_error("the FOSSIL port is COM1 to COM9, not", word);
            if (options.port)
                usage_error("one serial port, not another:", word);
            options.port = static_cast<uint8_t>(value[0] - '0');
            options.fossil = true;
            continue;
        }
        if (option_value(word, 'B', &value)) {
            options.rate = rate_value(word, value);
            rate_word = word;
            continue;
        }
        if (option_value(word, 'W', &value)) {
            options.wait_seconds = seconds_value(word, value);
            continue;
        }
        if (option_value(word, 'T', &value)) {
            options.idle_seconds = seconds_value(word, value);
            continue;
        }
        if (word[0] == '/' || word[0] == '-')
            usage_error("unknown option", word);
        if (plain_count == 2)
            usage_error("one argument too many:", word);
        plain[plain_count++] = word;
    }
    if (!whole)
        usage_error("the command line is longer than the 125 characters DOS passes whole", nullptr);
    if (plain_count < 2)
        usage_error(plain_count ? "no configuration file given" : "no plug-in image given", nullptr);
    if (options.port && options.keys)
        usage_error(options.fossil ? "/F and /K exclude each other: the keys come from the caller"
                                   : "/C and /K exclude each other: the keys come from the caller",
                    nullptr);
    if (!options.port && options.modem)
        usage_error("/M needs /C or /F: it says what is on the serial port", nullptr);
    if (!options.port && options.telnet)
        usage_error("/I needs /C or /F: it says what is on the serial port", nullptr);
    if (!options.port && options.rate)
        usage_error("/B needs /C or /F: it sets the serial line's rate", nullptr);
    if (options.fossil && options.rate && !SerialLine::is_fossil_rate(options.rate))
        usage_error("a FOSSIL driver sets 300, 600, 1200, 2400, 4800, 9600, 19200 or 38400 bps, not", rate_word);
    if (!options.port && options.wait_seconds != NO_SECONDS)
        usage_error("/W needs /C or /F: it bounds the wait for a caller", nullptr);
    if (options.keys && options.idle_seconds != NO_SECONDS)
        usage_error("/T and /K exclude each other: a key script ends on its own", nullptr);
    options.image = plain[0];
    options.config = plain[1];
    return options;
}

}  // namespace doshost

extern "C" char stack_top[];

// The rest of this file lies behind the stack (lbhost.ld) and is gone once
// the configuration is read; this entry stays with the resident code.
extern "C" __attribute__((section(".text.resident"))) int host_main()
{
    using namespace doshost;
    Options options = parse_command_line();
    // Keep only this program's resident memory (code, data and stack end at
    // stack_top), so that DOS can give the rest to the plug-in.
    dos_resize_own(static_cast<uint16_t>((reinterpret_cast<uintptr_t>(stack_top) + 15) / 16));
    run(options);
}
