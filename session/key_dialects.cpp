#include "session/key_dialects.h"
#include "host/key_forms.h"

namespace lightbar::session {
namespace {

// The final letter the menu decodes for a key, or 0 for a key it has none
// for (its sequence is consumed and nothing reaches the menu).
char menu_final(TerminalKey key)
{
    switch (key) {
    case TerminalKey::up: return menu_final_for(FormKey::up);
    case TerminalKey::down: return menu_final_for(FormKey::down);
    case TerminalKey::right: return menu_final_for(FormKey::right);
    case TerminalKey::left: return menu_final_for(FormKey::left);
    case TerminalKey::home: return menu_final_for(FormKey::home);
    case TerminalKey::end: return menu_final_for(FormKey::end);
    case TerminalKey::f1:
    case TerminalKey::other_key:
    case TerminalKey::report: return 0;
    }
    return 0;
}

// The longest start that goes out as it came when released: ESC, or ESC
// and "[" or "O".
constexpr size_t LONGEST_RELEASED = 2;

}  // namespace

void KeyDialects::feed(std::string_view bytes, std::string& out)
{
    for (unsigned char byte : bytes)
        take(byte, out);
}

void KeyDialects::take(unsigned char byte, std::string& out)
{
    KeyStep step = reader_.step(byte);
    switch (step.what) {
    case KeyStep::What::held:
    case KeyStep::What::cancelled:  // the start and the cancelling byte are dropped
        break;
    case KeyStep::What::plain:
        out += static_cast<char>(byte);
        break;
    case KeyStep::What::key:
        if (char final_byte = menu_final(step.key)) {
            out += "\x1b[";
            out += final_byte;
        }
        break;
    case KeyStep::What::no_sequence:
        // The menu sees ESC and the byte, as sent.
        out += step.start;
        out += static_cast<char>(byte);
        break;
    case KeyStep::What::broken:
        // The start is dropped and the byte counts on its own.
        take(byte, out);
        break;
    }
}

void KeyDialects::release(std::string& out)
{
    std::string start = reader_.release();
    if (start.size() <= LONGEST_RELEASED)
        out += start;
}

KeyDialects::Clock::time_point KeyDialects::feed(std::string_view bytes, std::string& out, Clock::time_point now)
{
    bool was_holding = holding();
    size_t before = out.size();
    feed(bytes, out);
    if (holding() && !was_holding)
        held_since_ = now;
    // A sequence held across reads keeps the time its ESC arrived.
    return was_holding && out.size() > before ? held_since_ : now;
}

std::optional<KeyDialects::Clock::time_point> KeyDialects::release_at() const
{
    if (!holding())
        return std::nullopt;
    return held_since_ + hold_limit_;
}

std::optional<KeyDialects::Clock::time_point> KeyDialects::release_if_due(Clock::time_point now, std::string& out)
{
    std::optional<Clock::time_point> due = release_at();
    if (!due || now < *due)
        return std::nullopt;
    release(out);
    return held_since_;
}

}  // namespace lightbar::session
