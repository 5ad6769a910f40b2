// The sysop console's keys: every form a terminal sends for the extended
// keys the menu's console hook takes, whole and in pieces, and plain
// characters as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/console_keys.h"
#include "host/keys.h"
#include "tests/support/key_forms.h"

namespace lightbar::session {
namespace {

// Drives ConsoleKeyDecoder with terminal bytes and compares the Key values it appends with
// expected ones. Bytes go in through feed(), which may leave an unfinished sequence held across
// calls; holding() tells of it, and release() hands the held bytes over as plain characters. The
// first test walks a table of hand-picked inputs, the second the shared KEY_FORMS list. Both
// compare keys as text made by shown().
Key ext(uint16_t key) { return {0, key}; }
Key ch(char c) { return {static_cast<uint8_t>(c), 0}; }

struct KeyCase {
    const char* name;
    // Each piece is one feed() call, in order, so a split here puts a read boundary inside a
    // sequence.
    std::vector<std::string> pieces;
    std::vector<Key> keys;  // after all pieces, before any give-up
    // What release() must append afterwards; empty also means that nothing may be held by then.
    std::vector<Key> given_up;
};

std::string shown(const std::vector<Key>& keys)
{
    std::string out;
    // An extended key shows as the high byte of its code in decimal and in brackets, a plain one
    // as its character. The low byte is dropped, so codes differing only there compare equal.
    for (const Key& key : keys)
        out += key.console_key ? "[" + std::to_string(key.console_key >> 8) + "]" : std::string(1, static_cast<char>(key.character));
    return out;
}

TEST(ConsoleKeys, TerminalFormsBecomeExtendedKeys)
{
    // In the F1 row the first piece completes one key and leaves ESC [ held; the next two pieces
    // finish the second.
    const KeyCase cases[] = {
        {"plain characters", {"ab\r2"}, {ch('a'), ch('b'), ch('\r'), ch('2')}, {}},
        {"an arrow in three pieces", {"\x1b", "[", "B"}, {ext(KEY_DOWN)}, {}},
        {"a lone ESC is held, then given up", {"\x1b"}, {}, {ch('\x1b')}},
        {"ESC [ held, then given up", {"\x1b["}, {}, {ch('\x1b'), ch('[')}},
        {"ESC and a letter: both plain", {"\x1bx"}, {ch('\x1b'), ch('x')}, {}},
        {"ESC ESC [ A: a plain ESC, then Up", {"\x1b\x1b[A"}, {ch('\x1b'), ext(KEY_UP)}, {}},
        {"a control byte inside a CSI ends it", {"\x1b[1\r"}, {ch('\x1b'), ch('['), ch('1'), ch('\r')}, {}},
        {"F1 of a console, whole and in pieces", {"\x1b[[A\x1b[", "[", "A"}, {ext(KEY_F1), ext(KEY_F1)}, {}},
        {"a sequence too long to be a key is consumed whole", {"\x1b[" + std::string(20, '1') + "Ax"}, {ch('x')}, {}},
        {"CAN inside a CSI ends it", {"\x1b[1\x18"}, {ch('\x1b'), ch('['), ch('1'), ch('\x18')}, {}},
        {"ESC O held, then given up", {"\x1bO"}, {}, {ch('\x1b'), ch('O')}},
        {"an unfinished modified arrow given up", {"\x1b[1;5"}, {}, {ch('\x1b'), ch('['), ch('1'), ch(';'), ch('5')}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleKeyDecoder decoder;
        std::vector<Key> keys;
        for (const std::string& piece : c.pieces)
            decoder.feed(piece, keys);
        EXPECT_EQ(shown(keys), shown(c.keys));
        // Must be asked before release(), which empties the decoder.
        EXPECT_EQ(decoder.holding(), !c.given_up.empty());
        std::vector<Key> given_up;
        decoder.release(given_up);
        EXPECT_EQ(shown(given_up), shown(c.given_up));
        EXPECT_FALSE(decoder.holding());
    }
}

// Every key form (tests/support/key_forms.h) is its extended key, or is
// consumed whole; alone, whole and byte by byte, and all of them in a row
// between characters.
TEST(ConsoleKeys, EveryKeyFormIsItsKeyOrNothing)
{
    std::vector<Key> all_keys;
    std::string all_bytes;
    for (const testing::KeyForm& form : testing::KEY_FORMS) {
        SCOPED_TRACE(form.name);
        std::vector<Key> expected;
        // A form with KEY_NONE leaves the list empty, so any key or stray character from it fails
        // the comparison.
        if (form.key != KEY_NONE)
            expected.push_back(ext(static_cast<uint16_t>(form.key)));
        for (bool bytewise : {false, true}) {
            ConsoleKeyDecoder decoder;
            std::vector<Key> keys;
            if (bytewise)
                for (char c : form.bytes)
                    decoder.feed(std::string(1, c), keys);
            else
                decoder.feed(form.bytes, keys);
            EXPECT_EQ(shown(keys), shown(expected)) << (bytewise ? "byte by byte" : "whole");
            // Checked without a release(): a form has to be complete by its own last byte.
            EXPECT_FALSE(decoder.holding());
        }
        // The x marks where a form ends: taking too many bytes would swallow it, taking too few
        // would leak characters before it.
        all_bytes += form.bytes + "x";
        all_keys.insert(all_keys.end(), expected.begin(), expected.end());
        all_keys.push_back(ch('x'));
    }
    // One decoder takes all the forms here, so state left by one would spoil the next.
    ConsoleKeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed(all_bytes, keys);
    EXPECT_EQ(shown(keys), shown(all_keys));
}

}  // namespace
}  // namespace lightbar::session
