/*
 * Judges the values of keys that are both in the file and read by the plug-in, by setting the
 * value as written against what the plug-in took from it. Each of the three entry functions builds
 * a short-lived rules object for one key and adds to the caller's findings. Numbers are judged
 * first on whether they were read as written and then on the range of their kind. Stored results,
 * such as 8-bit columns and hotkey bytes, come from the painted screen, so the findings tell what
 * the menu will really do.
 */
#include <algorithm>

#include "host/keys.h"
#include "menutools/check_findings.h"
#include "screenmodel/ansi_art.h"
#include "menutools/check_wording.h"
#include "screenmodel/safe_text.h"
#include "screenmodel/text_width.h"
#include "platform/config_syntax.h"
#include "platform/text_engine.h"

namespace lightbar::menutools {
namespace {

using screenmodel::quoted_visible;

using config_syntax::is_blank;

// The number service's reading of a whole value: whether it is a number
// and nothing else, whether that number fits in 16 bits, and what the
// service makes of it.
struct WholeNumber {
    // The two flags are separate: 70000 is numeric but does not fit, and its value is then not the
    // number written.
    bool numeric = false;
    bool fits = false;
    int16_t value = 0;
};

WholeNumber whole_number(const std::string& text)
{
    // Blanks after the digits are accepted, so "12 " is a number; "12x" is not, as the x remains,
    // and neither is an empty text, which has no digits.
    text_engine::IntScan scan = text_engine::scan_int(text_engine::SpanText{text.data(), text.size()});
    size_t end = scan.end;
    while (end < text.size() && is_blank(text[end]))
        ++end;
    return {scan.digits > 0 && end == text.size(), !scan.wrapped, scan.value};
}

// Holds no state of its own between keys; the screen and the findings must outlive it.
class ValueRules {
public:
    ValueRules(const FirstScreen& screen, Findings& findings) : screen_(screen), findings_(findings) {}

    // Works in two stages that can each add a finding: the first compares the text with the number
    // read, the second checks the range. The second uses n, the number the plug-in got, even where
    // the file says something else.
    void number(const KeyRead& read, const KeyName& key, const ConfigEntry& entry)
    {
        const std::string& full = entry.value;
        int line = entry.line;
        WholeNumber whole = whole_number(full);
        bool numeric = whole.numeric;
        // The number written is the number the plug-in took: the whole
        // value was read, or what was cut off changed nothing.
        bool same = whole.fits && whole.value == read.number;
        int n = read.number;
        std::string head = read.key + " = " + quoted_visible(full);
        // The cut is an error only if it changes the result. With a limit of 5, "000007" is read
        // as "00000" and gives 0 instead of 7, an error; "12" followed by five blanks still gives
        // 12, a warning.
        if (static_cast<int>(full.size()) > read.most) {
            if (!numeric)
                fail(line, head + " is not a number: the plug-in reads only " + quoted_visible(read.value) +
                               " and gets " + std::to_string(n));
            else if (!same)
                fail(line, head + " is longer than " + std::to_string(read.most) +
                               " characters: the plug-in reads only " + quoted_visible(read.value) + " and gets " +
                               std::to_string(n));
            else
                warn(line, head + " is longer than " + std::to_string(read.most) +
                               " characters: the plug-in reads only " + quoted_visible(read.value));
        } else if (!numeric) {
            fail(line, head + " is not a number: the plug-in reads it as " + std::to_string(n));
        } else if (!same) {
            // The value was not cut here, so its length is not the cause: 40000 has only five
            // characters but is above 32767.
            warn(line, head + " does not fit in 16 bits: the plug-in reads " + std::to_string(n));
        }

        // Only the column, row and items cases use the menu number.
        int m = key.menu();
        std::string menu = std::to_string(m);
        switch (key.kind) {
        case KeyKind::foretag:
        case KeyKind::foreuntag: {
            if (n >= 0 && n <= 15)
                break;
            std::string which = key.kind == KeyKind::foretag ? "the selected item" : "every other item";
            warn(line, read.key + " " + std::to_string(n) +
                           " is outside the foreground colours 0-15: no colour sequence is sent, so " + which +
                           " keeps the colours of whatever was drawn before it");
            break;
        }
        case KeyKind::backtag:
        case KeyKind::backuntag: {
            if (n >= 0 && n <= 7)
                break;
            bool selected = key.kind == KeyKind::backtag;
            // What shows behind the text depends on the foreground too. With backtag 9, a foretag
            // of 7 sends a sequence that resets the background, while a foretag of 15 leaves the
            // earlier background in place.
            int foreground = selected ? screen_.colours.foretag : screen_.colours.foreuntag;
            std::string which = selected ? "the selected item" : "every other item";
            std::string shows = foreground >= 0 && foreground <= 7
                                    ? " shows on the terminal's default background (the foreground sequence "
                                      "resets it)"
                                    : " keeps the background of whatever was drawn before it";
            warn(line, read.key + " " + std::to_string(n) +
                           " is outside the background colours 0-7: no background sequence is sent, so " + which +
                           shows);
            break;
        }
        // Tested on n, because the menu count in the screen is already held between 0 and
        // MAX_MENUS and would hide a number outside that range.
        case KeyKind::menus:
            if (n > MAX_MENUS)
                warn(line, read.key + " " + std::to_string(n) + " is more than " + std::to_string(MAX_MENUS) +
                               ": only menus 1 to " + std::to_string(MAX_MENUS) + " are read");
            else if (n < 0)
                warn(line, read.key + " " + std::to_string(n) + " is negative: no menu is read or drawn");
            else if (n == 0)
                warn(line, read.key + " is 0: no menu is drawn");
            break;
        case KeyKind::column:
            // The table holds the column after it was narrowed to 8 bits, so a difference shows
            // the loss: 200 is stored as -56.
            if (screen_.table.column[m] != n)
                warn(line, read.key + " " + std::to_string(n) + " does not fit in 8 bits (-128 to 127): menu " +
                               menu + " is drawn at column " + std::to_string(screen_.table.column[m]));
            break;
        case KeyKind::row: {
            // The table keeps the row above item 1, so 1 is added back before comparing. A row of
            // 200 is stored as -57 and gives -56 here.
            int first_row = screen_.table.row_base[m] + 1;
            if (first_row != n)
                warn(line, read.key + " " + std::to_string(n) + " does not fit in 8 bits: item 1 "
                               "of menu " + menu + " is drawn on row " + std::to_string(first_row));
            break;
        }
        case KeyKind::items: {
            // Repeats the narrowing done while loading, because the count in the table is already
            // held between 0 and MAX_ITEMS. 300 becomes 44 and brings two findings, the lost bits
            // and the excess over 23; 200 becomes -56 and is reported as negative as well.
            int stored = static_cast<int8_t>(n);
            if (stored != n)
                warn(line, read.key + " " + std::to_string(n) + " does not fit in 8 bits (-128 to 127): the "
                               "plug-in takes " + std::to_string(stored));
            if (stored > MAX_ITEMS)
                warn(line, "menu " + menu + " has " + std::to_string(stored) +
                               " items, more than 23: only items A to W are read");
            else if (stored < 0)
                warn(line, read.key + " " + std::to_string(stored) + " is negative: no item of menu " + menu +
                               " is read or drawn");
            else if (stored == 0)
                warn(line, "menu " + menu + " has no items");  // the bar vanishes when it moves there
            break;
        }
        default:
            break;
        }
    }

    void text(const KeyRead& read, const ConfigEntry& entry)
    {
        const std::string& full = entry.value;
        // An empty value has nothing to cut or scan, so this is its only finding.
        if (full.empty()) {
            warn(entry.line, read.key + " is empty: the item shows nothing");
            return;
        }
        if (static_cast<int>(full.size()) > read.most)
            too_long(read, entry);
        // Looks at the part that was read, so a control character beyond the cut is not reported.
        // The cast keeps bytes above 127 from counting as negative and so as below 32.
        bool control = std::any_of(read.value.begin(), read.value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
        // A sequence a terminal would act on has a finding of its own.
        if (control && screenmodel::check_menu_text(full).ok())
            warn(entry.line, read.key + " holds control characters: what the terminal makes of them is not "
                                        "checked here");
    }

    // A text longer than the plug-in reads: in characters where each byte is
    // a character, else in bytes and the columns they take; and, where the
    // cut falls inside a character, what the terminal makes of its start.
    void too_long(const KeyRead& read, const ConfigEntry& entry)
    {
        const std::string& full = entry.value;
        std::string most = std::to_string(read.most);
        bool ascii = std::all_of(full.begin(), full.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
        // Without UTF-8 each byte is one character, so the plain count of bytes is right for any
        // text.
        if (ascii || !screenmodel::utf8_in_force()) {
            warn(entry.line, read.key + " is " + std::to_string(full.size()) + " characters long: only the first " +
                                 most + " are shown, " + quoted_visible(read.value));
            return;
        }
        // The limit is in bytes, so both measures are given: twenty two-byte letters of one column
        // each are 40 bytes but 20 columns.
        warn(entry.line, read.key + " is " + std::to_string(full.size()) + " bytes (" +
                             std::to_string(screenmodel::text_columns(full)) + " columns) long: only the first " +
                             most + " bytes are shown, " + screenmodel::quoted_as_shown(read.value));
        // With a limit of 35 bytes, a text of two-byte letters keeps 17 whole letters in 34 bytes,
        // and byte 35 is the first half of the eighteenth.
        std::string_view cut = screenmodel::character_cut_by(full, read.value.size());
        if (!cut.empty())
            warn(entry.line, read.key + ": the text is cut inside " + screenmodel::quoted(cut) +
                                 ": the terminal shows a replacement character");
    }

    void hotkey(const KeyRead& read, const KeyName& key, const ConfigEntry& entry)
    {
        int line = entry.line;
        // The byte the plug-in stored decides, not the file's text. Menu and item index the table
        // directly, so the key must be one the plug-in read for an item.
        uint8_t c = screen_.table.hotkey[key.menu()][key.item()];
        if (c == 0) {
            warn(line, read.key + " is empty: the item has no hotkey, so Enter on it does nothing");
            return;
        }
        // Does not end the checks: the first character may have a finding of its own below.
        if (entry.value.size() > 1)
            warn(line, read.key + " = " + quoted_visible(entry.value) + ": only its first character, " +
                           character_name(c) + ", is the hotkey");
        std::string name = character_name(c);
        // Ends each message about a key that does not choose the item when typed. The last case
        // goes without it, since there typing the key does choose the item.
        std::string only = ", so only Enter on the item hands it back";
        // At most one of these findings is made, and the order decides which: a character that
        // moves the bar is reported as a move key, whatever else it is.
        if (is_move_character(c))
            warn(line, read.key + ": hotkey " + name + " is also a move key: typing it moves the bar" + only);
        else if (c == KEY_SEMICOLON)
            warn(line, read.key + ": hotkey ';' is a key the menu ignores: typing it does nothing" + only);
        else if (c == KEY_CTRL_S)
            warn(line, read.key + ": hotkey Ctrl+S (code 19): typing Ctrl+S hands back two Enters instead" + only);
        else if (c >= 128)
            warn(line, read.key + ": hotkey " + name + " is above 127: typing it does nothing" + only);
        else if (c == 27 || c == 3)
            warn(line, read.key + ": hotkey " + name + " is a key that cancels a run: typing it chooses this item "
                                  "(status 0) instead of cancelling (status 130)");
    }

private:
    void warn(int line, std::string message) { findings_.warn(line, std::move(message)); }
    void fail(int line, std::string message) { findings_.fail(line, std::move(message)); }

    const FirstScreen& screen_;
    Findings& findings_;
};

}  // namespace

// Expects a key of a numeric kind, for which read.number was converted; other kinds would pass the
// range checks without a word.
void check_number(const KeyRead& read, const KeyName& key, const ConfigEntry& entry, const FirstScreen& screen,
                  Findings& findings)
{
    ValueRules(screen, findings).number(read, key, entry);
}

void check_text(const KeyRead& read, const ConfigEntry& entry, const FirstScreen& screen, Findings& findings)
{
    ValueRules(screen, findings).text(read, entry);
}

void check_hotkey(const KeyRead& read, const KeyName& key, const ConfigEntry& entry, const FirstScreen& screen,
                  Findings& findings)
{
    ValueRules(screen, findings).hotkey(read, key, entry);
}

}  // namespace lightbar::menutools
