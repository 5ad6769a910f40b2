// The whole key loop on an arbitrary configuration and an arbitrary stream
// of poll results and console keys: read_key, the dispatch, the moves and
// the paints, under AddressSanitizer and UndefinedBehaviorSanitizer.
//
// Input: a header (how the configuration is made, the idle polls after the
// script, keystrokes already waiting in the keyboard buffer, the argument
// count), the configuration, then two bytes per poll (the character, and a
// byte that may strike a console key during that poll).
//
// Every run must end by one of the ways out, and agree with a small model of
// the loop written from the key tables alone: how the run ended, the
// keystrokes placed, the number of polls and where the highlight stands.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/linked_plugin.h"
#include "platform/scripted_keys.h"

namespace {

using lightbar::ScriptStep;

// Keys the console may strike: the seven the hook takes, and some it must refuse.
constexpr uint16_t console_keys[16] = {
    0x3B00, 0x4700, 0x4800, 0x4B00, 0x4D00, 0x4F00, 0x5000, 0x4808,
    0x5100, 0x003B, 0x000D, 0x0013, 0xFFFF, 0x8000, 0x4838, 0x0100,
};

class Reader {
public:
    explicit Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string_view bytes(size_t n)
    {
        n = std::min(n, size_ - at_);
        std::string_view out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }
    size_t left() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A configuration of well-formed keys whose values come from the input,
// so that most inputs reach the moves with menus and items in place.
std::string built_config(Reader& in)
{
    static constexpr int counts[16] = {-1, 0, 1, 2, 3, 5, 9, 10, 12, 22, 23, 24, 127, 128, 255, 300};
    std::string text;
    const char* colour_keys[] = {"foretag", "backtag", "foreuntag", "backuntag"};
    for (const char* key : colour_keys)
        text += std::string(key) + "=" + std::to_string(static_cast<int>(in.byte()) - 16) + "\n";
    int menus = counts[in.byte() & 15];
    text += "menus=" + std::to_string(menus) + "\n";
    for (int m = 1; m <= 10 && m <= menus; ++m) {
        std::string d = std::to_string(m);
        int items = counts[in.byte() & 15];
        uint8_t hotkeys = in.byte();  // bit set: the items of this menu have hotkeys
        text += "menux" + d + "=" + std::to_string(in.byte()) + "\n";
        text += "menuy" + d + "=" + std::to_string(in.byte() % 30) + "\n";
        text += "menu" + d + "items=" + std::to_string(items) + "\n";
        for (int j = 1; j <= 23 && j <= items; ++j) {
            std::string l(1, static_cast<char>('@' + j));
            text += "menu" + d + "_" + l + "=Item " + d + l + "\n";
            if (hotkeys & (1u << (j % 8)))
                text += "key" + d + "_" + l + "=\"\\x" + "0123456789ABCDEF"[j % 16] + "1\"\n";
        }
    }
    return text;
}

// The loop as the key tables describe it, over the same polls.
struct HungUp {};

class Model {
public:
    Model(const std::vector<ScriptStep>& steps, long idle) : steps_(steps), idle_(idle) {}

    lightbar::RunEnd run(int argc, std::vector<uint16_t>& keyboard)
    {
        if (argc < 1)
            return lightbar::RunEnd::returned;
        menu_ = 1;
        item_ = 1;
        try {
            for (;;) {
                int16_t key = read_key();
                if (key == 19) {
                    store(keyboard, 13);
                    store(keyboard, 13);
                    return lightbar::RunEnd::exited;
                }
                if (move(key))
                    continue;
                if (key == 59)
                    continue;
                if (key == 13) {
                    uint8_t hotkey = menu_table.hotkey[menu_][item_];
                    if (hotkey != 0) {
                        store(keyboard, hotkey);
                        return lightbar::RunEnd::returned;
                    }
                    continue;
                }
                uint16_t code = static_cast<uint16_t>(key);
                if (code > 0 && code < 255) {
                    store(keyboard, static_cast<uint8_t>(code));
                    return lightbar::RunEnd::returned;
                }
            }
        } catch (const HungUp&) {
            return lightbar::RunEnd::hung_up;
        }
    }

    long polls() const { return polls_; }
    int16_t menu() const { return menu_; }
    int16_t item() const { return item_; }

private:
    static void store(std::vector<uint16_t>& keyboard, uint8_t character)
    {
        if (keyboard.size() < 15)
            keyboard.push_back(character);
    }

    int16_t poll()
    {
        ++polls_;
        if (next_ < steps_.size()) {
            const ScriptStep& step = steps_[next_++];
            switch (step.console_key) {
            case 0x3B00: case 0x4700: case 0x4800: case 0x4B00:
            case 0x4D00: case 0x4F00: case 0x5000:
                pending_ = step.console_key;
                full_ = true;
                break;
            default:
                break;
            }
            return static_cast<int8_t>(step.character);
        }
        if (idle_used_ < idle_) {
            ++idle_used_;
            return 0;
        }
        throw HungUp{};
    }

    int16_t pending_or_none()
    {
        if (!full_)
            return 0;
        full_ = false;
        return static_cast<int16_t>(pending_);
    }

    int16_t read_key()
    {
        int16_t c = poll();
        if (c == 0)
            return pending_or_none();
        if (c != 27)
            return c;
        int wait = 1000;
        do {
            c = poll();
        } while (c == 0 && --wait > 0);
        if (c == 0)
            return 27;
        if (c != '[')
            return c;
        c = poll();
        if (c == 0)
            return pending_or_none();
        switch (c) {
        case 'A': return 0x4800;
        case 'B': return 0x5000;
        case 'C': return 0x4D00;
        case 'D': return 0x4B00;
        case 'H': return 0x4700;
        case 'K': return 0x4F00;
        default: return c;
        }
    }

    bool move(int16_t key)
    {
        int16_t n = menu_table.item_count[menu_];
        switch (key) {
        case 0x4800: case '8':
            if (--item_ < 1) item_ = n;
            return true;
        case 0x5000: case '2':
            if (n < ++item_) item_ = 1;
            return true;
        case 0x4B00: case '4':
            --menu_;
            item_ = 1;
            if (menu_ < 1) menu_ = selection.menu_count;
            return true;
        case 0x4D00: case '6': case 9: case 32:
            if (++menu_ > selection.menu_count) menu_ = 1;
            item_ = 1;
            return true;
        default:
            return false;
        }
    }

    const std::vector<ScriptStep>& steps_;
    long idle_;
    size_t next_ = 0;
    long idle_used_ = 0;
    long polls_ = 0;
    bool full_ = false;
    uint16_t pending_ = 0;
    int16_t menu_ = 0;
    int16_t item_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    uint8_t mode = in.byte();
    long idle = static_cast<long>(in.byte()) * 10;  // both sides of the 1000-poll ESC wait
    size_t waiting = in.byte() % 16;                 // keystrokes already in the keyboard buffer
    static constexpr int argcs[4] = {2, 1, 0, -1};
    int argc = argcs[(mode >> 1) & 3];

    std::string config;
    if (mode & 1) {
        config = built_config(in);
    } else {
        size_t length = in.byte();
        length |= static_cast<size_t>(in.byte()) << 8;
        config = std::string(in.bytes(length));
    }
    std::vector<ScriptStep> steps;
    while (in.left() > 0) {
        ScriptStep step;
        step.character = in.byte();
        uint8_t console = in.byte();
        if (console >= 0xC0)
            step.console_key = console_keys[console & 15];
        steps.push_back(step);
    }

    lightbar::fuzz::write_scratch(config);
    lightbar::fuzz::fresh_image();
    lightbar::fuzz::TailOutput output;
    lightbar::ScriptedKeys keys(steps, idle);
    lightbar::HostServices host(output, keys);
    for (size_t i = 0; i < waiting; ++i)
        host.keyboard().store('w', 0x11);
    std::string name = lightbar::fuzz::scratch_path();
    char program[] = "lightbar";
    char* argv[] = {program, name.data(), nullptr};
    lightbar::RunEnd end = lightbar::run_plugin(host, argc, argv);

    // The ways out, and what each leaves in the keyboard buffer.
    const std::vector<uint16_t>& stored = host.keyboard().keys();
    FUZZ_EXPECT(stored.size() >= waiting);
    size_t placed = stored.size() - waiting;
    size_t room = 15 - waiting;
    switch (end) {
    case lightbar::RunEnd::returned:
        if (argc < 1) {
            FUZZ_EXPECT(placed == 0 && output.written() == 0 && host.polls() == 0);
        } else {
            FUZZ_EXPECT(placed == std::min<size_t>(1, room));
            FUZZ_EXPECT(output.tail().size() >= 12 &&
                        output.tail().compare(output.tail().size() - 12, 12, "\x1b[0;30m\x1b[40m") == 0);
        }
        break;
    case lightbar::RunEnd::exited:
        FUZZ_EXPECT(placed == std::min<size_t>(2, room));
        for (size_t i = waiting; i < stored.size(); ++i)
            FUZZ_EXPECT(stored[i] == 13);
        break;
    case lightbar::RunEnd::hung_up:
        FUZZ_EXPECT(placed == 0);
        FUZZ_EXPECT(keys.used() == steps.size());
        break;
    }
    FUZZ_EXPECT(host.hooks().size() == 1 && host.hooks()[0].kind == 6);

    // The highlight never leaves the table.
    if (argc >= 1) {
        FUZZ_EXPECT(selection.menu_count >= 0 && selection.menu_count <= 9);
        FUZZ_EXPECT(selection.current_menu >= 0 && selection.current_menu < MENU_SLOTS);
        FUZZ_EXPECT(selection.current_item >= 0 && selection.current_item < ITEM_SLOTS);
    }

    // The model over the same polls, with the configuration as loaded.
    std::vector<uint16_t> model_keyboard(stored.begin(), stored.begin() + static_cast<long>(waiting));
    Model model(steps, idle);
    FUZZ_EXPECT(model.run(argc, model_keyboard) == end);
    FUZZ_EXPECT(model_keyboard == stored);
    FUZZ_EXPECT(model.polls() == host.polls());
    if (argc >= 1)
        FUZZ_EXPECT(model.menu() == selection.current_menu && model.item() == selection.current_item);
    return 0;
}
