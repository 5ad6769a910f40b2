// The whole key loop on an arbitrary configuration and an arbitrary stream
// of poll results and console keys: read_key, the dispatch, the moves and
// the paints, under AddressSanitizer and UndefinedBehaviorSanitizer.
//
// Input: a header (how the configuration is made, the idle polls after the
// script, keystrokes already waiting in the keyboard buffer, the argument
// count), the configuration, then two bytes per poll (the character, and a
// byte that may strike a console key during that poll).
//
// Every run must end by one of the ways out, and agree with a model of the
// run written from its described behaviour (a transducer over the polls,
// not the plug-in's loop): how the run ended, the keystrokes placed, the
// number of polls and where the highlight stands.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "menu/config_writer.h"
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
    lightbar::config_writer::ConfigText config;
    std::array<int, 4> colours;
    for (int& colour : colours)
        colour = static_cast<int>(in.byte()) - 16;
    config.colours(colours);
    int menus = counts[in.byte() & 15];
    config.menus(menus);
    // Menu 10 is written too: its names are never read.
    for (int m = 1; m <= 10 && m <= menus; ++m) {
        int items = counts[in.byte() & 15];
        uint8_t hotkeys = in.byte();  // bit set: the items of this menu have hotkeys
        int column = in.byte();
        int row = in.byte() % 30;
        config.menu(m, column, row, items);
        for (int j = 1; j <= 23 && j <= items; ++j) {
            std::string letter(1, static_cast<char>('@' + j));
            config.item_text(m, j, "Item " + std::to_string(m) + letter);
            if (hotkeys & (1u << (j % 8)))
                config.hotkey(m, j, std::string(1, static_cast<char>((j % 16) << 4 | 1)));
        }
    }
    return config.text();
}

// The run as its behaviour is described, written as a transducer over the
// stream of polls: each poll goes in with the console key struck during it,
// and at most one key code comes out.  It shares nothing with the plug-in's
// code but the tables it loaded.
//
// Decoding: the first poll of a key read that finds nothing hands over the
// pending console key (or nothing); ESC starts a wait of up to
// ESC_WAIT_POLLS polls for the next character, and a wait that finds
// nothing yields ESC; after
// ESC a "[" asks for exactly one more poll, anything else is itself (the
// ESC dropped); the poll after "[" finds nothing (pending key or nothing,
// the sequence lost) or a final letter (A B C D H K: the arrows, Home,
// End; anything else is itself).  The console hook keeps the last of the
// seven extended keys it is given.
class Model {
public:
    lightbar::RunEnd run(const std::vector<ScriptStep>& steps, long idle, int argc, std::vector<uint16_t>& keyboard)
    {
        if (argc < 1)
            return lightbar::RunEnd::returned;
        menu_ = 1;
        item_ = 1;
        size_t given = steps.size() + static_cast<size_t>(idle);
        for (size_t at = 0; at < given; ++at) {
            ++polls_;
            const ScriptStep none;
            const ScriptStep& step = at < steps.size() ? steps[at] : none;
            if (takes_console_key(step.console_key))
                pending_ = step.console_key;
            int16_t key = 0;
            if (!decode(static_cast<int16_t>(static_cast<int8_t>(step.character)), key))
                continue;
            switch (dispatch(key)) {
            case Action::carry_on: continue;
            case Action::two_returns:
                store(keyboard, 13);
                store(keyboard, 13);
                return lightbar::RunEnd::exited;
            case Action::hand_back_hotkey:
                store(keyboard, menu_table.hotkey[menu_][item_]);
                return lightbar::RunEnd::returned;
            case Action::hand_back_key:
                store(keyboard, static_cast<uint8_t>(key & 0xFF));
                return lightbar::RunEnd::returned;
            }
        }
        ++polls_;  // the poll that finds the user gone
        return lightbar::RunEnd::hung_up;
    }

    long polls() const { return polls_; }
    int16_t menu() const { return menu_; }
    int16_t item() const { return item_; }

private:
    enum class Phase { first_poll, waiting_after_esc, after_bracket };
    enum class Action { carry_on, two_returns, hand_back_hotkey, hand_back_key };

    static bool takes_console_key(uint16_t key)
    {
        static constexpr uint16_t taken[] = {0x3B00, 0x4700, 0x4800, 0x4B00, 0x4D00, 0x4F00, 0x5000};
        return std::find(std::begin(taken), std::end(taken), key) != std::end(taken);
    }

    // One poll's character in; true when a key read is over, with its key.
    bool decode(int16_t c, int16_t& key)
    {
        switch (phase_) {
        case Phase::first_poll:
            if (c == 27) {
                phase_ = Phase::waiting_after_esc;
                wait_left_ = 1000;
                return false;
            }
            key = c != 0 ? c : take_pending();
            return true;
        case Phase::waiting_after_esc:
            if (c == 0) {
                if (--wait_left_ > 0)
                    return false;
                key = 27;
            } else if (c == '[') {
                phase_ = Phase::after_bracket;
                return false;
            } else {
                key = c;
            }
            phase_ = Phase::first_poll;
            return true;
        case Phase::after_bracket:
            phase_ = Phase::first_poll;
            key = c != 0 ? final_letter(c) : take_pending();
            return true;
        }
        return false;
    }

    int16_t take_pending()
    {
        int16_t key = static_cast<int16_t>(pending_);
        pending_ = 0;
        return key;
    }

    static int16_t final_letter(int16_t c)
    {
        static const std::pair<int16_t, uint16_t> letters[] = {
            {'A', 0x4800}, {'B', 0x5000}, {'C', 0x4D00}, {'D', 0x4B00}, {'H', 0x4700}, {'K', 0x4F00}};
        for (const auto& [letter, code] : letters)
            if (letter == c)
                return static_cast<int16_t>(code);
        return c;
    }

    // The dispatch rows in their order; a move changes the selection.
    Action dispatch(int16_t key)
    {
        uint16_t code = static_cast<uint16_t>(key);
        if (code == 19)
            return Action::two_returns;
        if (move(code))
            return Action::carry_on;
        if (code == ';')
            return Action::carry_on;
        if (code == 13)
            return menu_table.hotkey[menu_][item_] != 0 ? Action::hand_back_hotkey : Action::carry_on;
        return code >= 1 && code <= 254 ? Action::hand_back_key : Action::carry_on;
    }

    // Up and Down wrap within the menu, Left and Right round the menus and
    // land on item 1.
    bool move(uint16_t code)
    {
        int16_t items = menu_table.item_count[menu_];
        int16_t menus = selection.menu_count;
        if (code == 0x4800 || code == '8') {
            item_ = item_ - 1 < 1 ? items : static_cast<int16_t>(item_ - 1);
        } else if (code == 0x5000 || code == '2') {
            item_ = item_ + 1 > items ? 1 : static_cast<int16_t>(item_ + 1);
        } else if (code == 0x4B00 || code == '4') {
            menu_ = menu_ - 1 < 1 ? menus : static_cast<int16_t>(menu_ - 1);
            item_ = 1;
        } else if (code == 0x4D00 || code == '6' || code == '\t' || code == ' ') {
            menu_ = menu_ + 1 > menus ? 1 : static_cast<int16_t>(menu_ + 1);
            item_ = 1;
        } else {
            return false;
        }
        return true;
    }

    static void store(std::vector<uint16_t>& keyboard, uint8_t character)
    {
        if (keyboard.size() < lightbar::KeyboardBuffer::CAPACITY)
            keyboard.push_back(character);
    }

    Phase phase_ = Phase::first_poll;
    long wait_left_ = 0;
    uint16_t pending_ = 0;
    long polls_ = 0;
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
    Model model;
    FUZZ_EXPECT(model.run(steps, idle, argc, model_keyboard) == end);
    FUZZ_EXPECT(model_keyboard == stored);
    FUZZ_EXPECT(model.polls() == host.polls());
    if (argc >= 1)
        FUZZ_EXPECT(model.menu() == selection.current_menu && model.item() == selection.current_item);
    return 0;
}
