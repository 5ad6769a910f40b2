// The plug-in services of the DOS host.  Each is entered from its far
// entry point in start.asm with a pointer to the plug-in's argument words
// on the stack (a far pointer is an offset word then a segment word, an
// integer one word) and returns its result in AX.

#include "doshost/dos.h"
#include "doshost/host.h"
#include "host/services.h"
#include "platform/text_engine.h"

namespace doshost {

Session session;

namespace {

// A zero-terminated text in another segment, as the text engine reads it:
// at most one segment's worth.
struct FarString {
    FarText text;
    bool at(size_t index, char& c) const
    {
        if (index >= 0xFFFF)
            return false;
        c = text.at(static_cast<uint16_t>(index));
        return c != '\0';
    }
};

// The conversion values that follow a format on the stack.
struct StackArgs {
    const uint16_t* next;
    int16_t next_int() { return static_cast<int16_t>(*next++); }
    FarString next_text()
    {
        FarString text{{far_pointer(next)}};
        next += 2;
        return text;
    }
};

// Formatted text into a buffer of the plug-in's.
struct FarSink {
    FarPointer at;
    void put(char c)
    {
        far_write8(at, static_cast<uint8_t>(c));
        at = far_add(at, 1);
    }
};

// The handler installed for HOOK_CONSOLE_KEY receives a key from the console, as
// the host's own console would hand it over: a far call with the
// handler's data segment active.
void deliver_console_key(uint16_t key)
{
    if (!session.hook.installed)
        return;
    far_call(packed(session.hook.handler), session.hook.data_segment, &key, 1);
}

int16_t poll_script()
{
    KeyScript& script = session.script;
    int16_t byte = script.next_byte();
    if (byte < 0) {
        if (script.idle < KeyScript::IDLE_POLLS) {
            ++script.idle;
            return 0;
        }
        hang_up("the key script ended before the menu handed back a key");
    }
    if (byte == 0xE0) {
        int16_t scan = script.next_byte();
        if (scan < 0 || scan == 0xE0)
            return 0xE0;  // E0h E0h, or a lone E0h at the end: the character
        if (scan != 0)
            deliver_console_key(static_cast<uint16_t>(scan << 8));
        return 0;
    }
    return byte;
}

void copy_name(FarText text, char* out, uint16_t size)
{
    uint16_t i = 0;
    for (; i + 1u < size; ++i) {
        out[i] = text.at(i);
        if (out[i] == '\0')
            return;
    }
    out[i] = '\0';
}

bool same_name(const char* a, const char* b)
{
    while (*a && lightbar::config_syntax::lower(*a) == lightbar::config_syntax::lower(*b)) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

int16_t poll_console()
{
    if (bios_peek_key() < 0)
        return -1;
    uint16_t key = bios_take_key();
    uint8_t character = key & 0xFF;
    uint8_t scan = key >> 8;
    if ((character == 0 || character == 0xE0) && scan != 0) {
        deliver_console_key(static_cast<uint16_t>(scan << 8));
        return 0;
    }
    return character;
}

int16_t KeyScript::next_byte()
{
    if (next == length) {
        if (ended)
            return -1;
        int32_t got = dos_read(handle, buffer, sizeof buffer);
        if (got <= 0) {
            ended = true;
            return -1;
        }
        length = static_cast<uint16_t>(got);
        next = 0;
    }
    return buffer[next++];
}

}  // namespace doshost

using namespace doshost;

// Slot 27: format; values.
extern "C" int16_t service_print(const uint16_t* args)
{
    StackArgs values{args + 2};
    lightbar::text_engine::format_text(FarString{{far_pointer(args)}}, values, session.screen);
    return 0;
}

// Slot 31: buffer; format; values.
extern "C" int16_t service_format(const uint16_t* args)
{
    FarSink sink{far_pointer(args)};
    StackArgs values{args + 4};
    lightbar::text_engine::format_text(FarString{{far_pointer(args + 2)}}, values, sink);
    sink.put('\0');
    return 0;
}

// Slot 73: text.
extern "C" int16_t service_parse_int(const uint16_t* args)
{
    return lightbar::text_engine::parse_int(FarString{{far_pointer(args)}});
}

// Slot 146: kind; handler (far function); the handler's data segment.
extern "C" int16_t service_install_hook(const uint16_t* args)
{
    if (static_cast<int16_t>(args[0]) == HOOK_CONSOLE_KEY) {
        session.hook.handler = far_pointer(args + 1);
        session.hook.data_segment = args[3];
        session.hook.installed = true;
    }
    return 0;
}

// Slot 179: none.
extern "C" int16_t service_poll_key(const uint16_t*)
{
    if (session.script.handle)
        return poll_script();
    return session.caller.line.is_open() ? poll_caller() : poll_keyboard();
}

// Slot 193: file name; key name; buffer; most characters to store.
extern "C" int16_t service_read_config(const uint16_t* args)
{
    char name[sizeof session.config_name];
    copy_name(FarText{far_pointer(args)}, name, sizeof name);
    if (!same_name(name, session.config_name)) {
        // Another file than the one read at the start: read it now.
        const char* reason;
        session.config_readable = load_config(name, &reason);
        for (uint16_t i = 0; i < sizeof name; ++i)
            session.config_name[i] = name[i];
    }
    int16_t most = static_cast<int16_t>(args[6]);
    uint16_t length = 0;
    const char* value = nullptr;
    if (session.config_readable)
        value = session.config.find(FarText{far_pointer(args + 2)}, &length);
    uint16_t count = 0;
    if (value && most > 0)
        count = length < static_cast<uint16_t>(most) ? length : static_cast<uint16_t>(most);
    FarSink sink{far_pointer(args + 4)};
    for (uint16_t i = 0; i < count; ++i)
        sink.put(value[i]);
    sink.put('\0');
    return 0;
}
