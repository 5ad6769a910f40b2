/*
 * Checks a configuration by letting the plug-in's first screen be painted from it and then
 * comparing the keys that were read with the keys the file holds. One analysis object runs its
 * rules in a fixed order over a shared list of findings. Some rules leave notes for later ones:
 * the pass over the file's entries counts keys that go unread for lack of a menu count, and the
 * pass over the reads gathers missing items and absent menus until a group is complete. At the end
 * the findings are sorted by line.
 */
#include "menutools/config_check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "host/keys.h"
#include "menu/config_keys.h"
#include "menu/config_writer.h"
#include "menutools/check_findings.h"
#include "menutools/check_wording.h"
#include "screenmodel/safe_text.h"
#include "menutools/key_names.h"
#include "menutools/menu_texts.h"
#include "platform/config_syntax.h"

namespace lightbar::menutools {
namespace {

using screenmodel::quoted_visible;

using config_syntax::is_blank;

// The name a line begins with, after blanks: letters, digits and '_'.
std::string leading_word(const std::string& text)
{
    // Gives "menu1_A" for "  menu1_A hello", and an empty word when the first character after the
    // blanks is of another kind. The cast below is needed because isalnum is undefined for
    // negative values.
    size_t start = 0;
    while (start < text.size() && is_blank(text[start]))
        ++start;
    size_t end = start;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
    return text.substr(start, end - start);
}

// Good for one run: run() moves the list of findings out. The file and the screen are held by
// reference and must outlive it.
class Analysis {
public:
    Analysis(const ConfigFile& file, const FirstScreen& screen) : file_(file), screen_(screen)
    {
        // Stored in lower case, so each lookup in this set must pass a lower-case name.
        for (const KeyRead& read : screen.reads)
            read_keys_.insert(lower_case(read.key));
    }

    std::vector<Diagnostic> run()
    {
        // entries() has to come before reads(): it counts the keys left unread for lack of a menu
        // count, and missing() puts that number into its message.
        reader_problems();
        entries();
        reads();
        hotkeys_shared();
        colour_pairs();
        check_positions(file_, screen_, findings_);
        menu_texts();
        std::vector<Diagnostic> out = std::move(findings_.list);
        std::stable_sort(out.begin(), out.end(), [](const Diagnostic& a, const Diagnostic& b) {
            int la = a.line > 0 ? a.line : 1 << 30;
            int lb = b.line > 0 ? b.line : 1 << 30;
            return la < lb;
        });
        // Inserted after the sort, because its line is 0 and it would otherwise end up among the
        // last. An empty message means that there is none.
        if (!lead_.message.empty())
            out.insert(out.begin(), lead_);
        return out;
    }

private:
    void warn(int line, std::string message) { findings_.warn(line, std::move(message)); }
    void fail(int line, std::string message) { findings_.fail(line, std::move(message)); }
    int line_of(const std::string& key) const { return menutools::line_of(file_, key); }

    // Keys of menus and items not read because the file lacks menus, and
    // the finding that says so, put before all others.
    int unread_without_menus_ = 0;
    Diagnostic lead_;

    // The name must already be in lower case, as the set of read keys is.
    bool read_and_missing(const std::string& lower) const
    {
        return read_keys_.count(lower) && !file_.find(lower);
    }

    // Lines the reader could not take, and values it could only partly take.
    void reader_problems()
    {
        for (const ConfigProblem& problem : file_.problems()) {
            if (problem.kind == ProblemKind::too_large) {
                fail(problem.line, problem.message);  // every key after it is lost
                continue;
            }
            // An ignored line that begins with the name of a key the plug-in
            // reads and the file otherwise lacks loses that value.
            std::string word = lower_case(leading_word(problem.text));
            // An ignored line beginning with "menus" is an error if no other line gives that key,
            // since its value is then lost to the plug-in. If the key is given elsewhere, the line
            // is only worth a warning.
            if (!word.empty() && read_and_missing(word))
                fail(problem.line, problem.message + "; the value of " + word + " is lost");
            else
                warn(problem.line, problem.message);
        }
    }

    // Names no key reads, and names given twice.
    void entries()
    {
        std::map<std::string, const ConfigEntry*> first;
        for (const ConfigEntry& entry : file_.entries()) {
            std::string lower = lower_case(entry.name);
            // emplace leaves an existing entry alone, so for a repeated name the iterator points
            // to the first one. A third mention is therefore also reported against the first line,
            // not the second.
            auto [it, fresh] = first.emplace(lower, &entry);
            if (!fresh) {
                warn(entry.line, entry.name + " is given again: the value on line " +
                                     std::to_string(it->second->line) + " counts and this one is ignored");
                continue;
            }
            // Keys that were read are judged in reads(), together with what the plug-in made of
            // them.
            if (read_keys_.count(lower))
                continue;
            unread(entry, lower);
        }
    }

    // Finds the reason why a known kind of key was not read, testing from the outside in: menu
    // number, menu count, item letter, item count. The order also guards the table, which is
    // indexed only once the menu is known to lie between 1 and the menu count.
    void unread(const ConfigEntry& entry, const std::string& lower)
    {
        const std::string& name = entry.name;
        KeyName key = classify(lower);
        int menus = screen_.selection.menu_count;
        std::string menus_text = menus <= 0   ? "there are no menus"
                                 : menus == 1 ? "there is only 1 menu"
                                              : "there are only " + std::to_string(menus) + " menus";
        switch (key.kind) {
        case KeyKind::column:
        case KeyKind::row:
        case KeyKind::items:
        case KeyKind::text:
        case KeyKind::hotkey: {
            int m = key.menu();
            if (m == 0) {
                warn(entry.line, name + " is not read: menus are numbered 1 to 9");
                return;
            }
            // Without a menu count many keys can go unread for the same cause, so they are counted
            // here and get no warnings of their own.
            if (m > menus && !file_.find("menus")) {
                ++unread_without_menus_;  // told once, by the missing menus
                return;
            }
            if (m > menus) {
                warn(entry.line, name + " is not read: " + menus_text);
                return;
            }
            int j = key.item();
            if (j == 0) {
                warn(entry.line, name + " is not read: items are lettered A to W");
                return;
            }
            // load_menu_table reads the column, row and item count of every menu up to the menu
            // count, so what gets this far is an item's text or hotkey beyond the count of its
            // menu.
            int count = screen_.table.item_count[m];
            warn(entry.line, name + " is not read: menu " + std::to_string(m) + " has " + std::to_string(count) +
                                 (count == 1 ? " item" : " items"));
            return;
        }
        default:
            break;
        }
        // May be empty when no known name is close enough; the message then goes without a
        // suggestion.
        std::string best = nearest_key_name(lower);
        std::string message = "unknown name " + name + ": no key of that name is read";
        if (!best.empty())
            message += " (did you mean " + best + "?)";
        warn(entry.line, message);
    }

    // Sequences in the item texts that a terminal would act on: a warning
    // here, as for a run on the sysop's own terminal; runs for callers
    // refuse them.
    void menu_texts()
    {
        for (const MenuTextFinding& finding : menu_text_findings(file_))
            warn(finding.line,
                 finding.refused ? finding.message + "; runs for callers (serve, run --telnet, --door32) refuse it"
                                 : finding.message);
    }

    // Each key the plug-in read: missing, or its value checked.
    void reads()
    {
        // Relies on the reads being in the plug-in's order: for each menu its column, row and item
        // count, then text and hotkey of each item in turn. The ends of groups are recognised from
        // that order alone.
        for (const KeyRead& read : screen_.reads) {
            std::string lower = lower_case(read.key);
            KeyName key = classify(lower);
            const ConfigEntry* entry = file_.find(read.key);
            if (key.kind != KeyKind::text && key.kind != KeyKind::hotkey)
                missing_items();  // the items of the menu before are all read
            // True for each of the three keys of a menu that has none of them in the file. They
            // get no findings one by one; the menu goes into a run instead.
            bool of_absent_menu = !entry && is_menu_key(key.kind) && absent(key.menu());
            // Any other key ends the run. If menus 2 and 3 are absent and menu 4 is not, the first
            // key of menu 4 brings out the finding on menus 2 to 3.
            if (!of_absent_menu)
                absent_menus();
            if (of_absent_menu) {
                // The column stands for all three keys, so that the menu is noted once and not
                // three times.
                if (key.kind == KeyKind::column)
                    absent_.push_back(key.menu());
                continue;
            }
            if (!entry)
                missing(read, key);
            else if (is_numeric_kind(key.kind))
                check_number(read, key, *entry, screen_, findings_);
            else if (key.kind == KeyKind::text)
                check_text(read, *entry, screen_, findings_);
            else if (key.kind == KeyKind::hotkey)
                check_hotkey(read, key, *entry, screen_, findings_);
            // Quotes show that a ';' or '#' is meant as part of the value, so only unquoted values
            // are looked at.
            if (entry && !entry->quoted)
                comment_like(read, *entry);
        }
        // Groups still open after the last read have no later key to end them.
        missing_items();
        absent_menus();
    }

    static bool is_menu_key(KeyKind kind)
    {
        return kind == KeyKind::column || kind == KeyKind::row || kind == KeyKind::items;
    }

    // A menu the plug-in reads of which the file has none of the keys.
    bool absent(int m) const
    {
        using namespace config_writer;
        return !file_.find(column_key(m)) && !file_.find(row_key(m)) && !file_.find(items_key(m));
    }

    // Runs of absent menus, noted by reads(): one finding for each.
    void absent_menus()
    {
        // The usual case, since reads() calls this for nearly every key.
        if (absent_.empty())
            return;
        using namespace config_writer;
        auto keys = [](int m) { return column_key(m) + ", " + row_key(m) + ", " + items_key(m); };
        for (size_t i = 0; i < absent_.size();) {
            size_t j = i;
            while (j + 1 < absent_.size() && absent_[j + 1] == absent_[j] + 1)
                ++j;
            int first = absent_[i], last = absent_[j];
            if (i == j)
                warn(0, column_key(first) + ", " + row_key(first) + " and " + items_key(first) +
                            " are missing: menu " + std::to_string(first) + " has no items");
            else
                warn(0, "menus " + std::to_string(first) + " to " + std::to_string(last) + " are missing (" +
                            keys(first) + " to " + keys(last) + "): they have no items");
            i = j + 1;
        }
        // Without this the same menus would be reported again at each later key.
        absent_.clear();
    }

    // An unquoted value with blanks and then ';' or '#': the syntax has no
    // end-of-line comments, so what looks like one is part of the value.
    void comment_like(const KeyRead& read, const ConfigEntry& entry)
    {
        const std::string& value = entry.value;
        // Starts at 1 because the character before is tested. In "5 ; five" the mark at index 2
        // follows a blank, so "; five" is quoted; "a;b" is not reported.
        for (size_t i = 1; i < value.size(); ++i) {
            if ((value[i] == ';' || value[i] == '#') && is_blank(value[i - 1])) {
                warn(entry.line, read.key + " = " + quoted_visible(value) + ": " + quoted_visible(value.substr(i)) +
                                     " looks like an end-of-line comment: quote the value or move the comment");
                return;
            }
        }
    }

    // Items of one menu whose text, hotkey or both the file lacks, noted by
    // missing() and reported here as runs: "menu1_C to menu1_W and key1_C
    // to key1_W are missing".
    struct MissingItem {
        // The flags tell which of the item's two keys is missing; at least one of them is set once
        // the item is noted.
        int menu, item;
        bool text, hotkey;
    };

    void note_missing(const KeyName& key)
    {
        int m = key.menu(), j = key.item();
        // An item's text and hotkey are read one after the other, so the second joins the entry
        // the first has made. The menu need not be compared, because the list is emptied before
        // the items of the next menu.
        if (missing_.empty() || missing_.back().item != j)
            missing_.push_back({m, j, false, false});
        (key.kind == KeyKind::text ? missing_.back().text : missing_.back().hotkey) = true;
    }

    void missing_items()
    {
        // Joins neighbouring items only if the same keys are missing. If C and D lack both keys
        // and E lacks only its hotkey, there is one finding for C to D and another for E.
        for (size_t i = 0; i < missing_.size();) {
            const MissingItem& first = missing_[i];
            size_t j = i;
            while (j + 1 < missing_.size() && missing_[j + 1].item == missing_[j].item + 1 &&
                   missing_[j + 1].text == first.text && missing_[j + 1].hotkey == first.hotkey)
                ++j;
            const MissingItem& last = missing_[j];
            bool one = i == j;
            // Takes the naming function as an argument, so that texts and hotkeys are worded as
            // ranges in the same way.
            auto range = [&](std::string (*name)(int, int)) {
                return name(first.menu, first.item) + (one ? "" : " to " + name(last.menu, last.item));
            };
            std::string are = one ? " is missing: " : " are missing: ";
            if (first.text && first.hotkey)
                warn(0, range(item_name) + " and " + range(hotkey_name) + " are missing: " +
                            (one ? "the item has no text and no hotkey, and shows nothing"
                                 : "the items have no text and no hotkey, and show nothing"));
            else if (first.text)
                warn(0, range(item_name) + are +
                            (one ? "the item has no text and shows nothing" : "the items have no text and show nothing"));
            else
                warn(0, range(hotkey_name) + are +
                            (one ? "the item has no hotkey, so Enter on it does nothing"
                                 : "the items have no hotkey, so Enter on them does nothing"));
            i = j + 1;
        }
        // Must be empty before the next menu, since note_missing() compares item letters only.
        missing_.clear();
    }

    std::string got(const KeyRead& read) const
    {
        // The value buffer is not cleared between reads, so a missing key can repeat the value
        // before it. If the last background colour is 1 and the menu count is missing, the plug-in
        // gets "1" and takes it as one menu. Only an empty value means that nothing was left over,
        // and a number then reads as 0.
        if (read.value.empty())
            return read.converted ? "reads 0" : "gets no value";
        return "gets " + quoted_visible(read.value) + ", left by the previous read" +
               (read.converted ? ", and reads " + std::to_string(read.number) : "");
    }

    void missing(const KeyRead& read, const KeyName& key)
    {
        std::string head = read.key + " is missing: the plug-in " + got(read);
        switch (key.kind) {
        case KeyKind::foretag:
        case KeyKind::foreuntag:
            warn(0, head + colour_name(read.number, false));
            break;
        case KeyKind::backtag:
        case KeyKind::backuntag:
            warn(0, head + colour_name(read.number, true));
            break;
        case KeyKind::menus:
            // A count of 0 or less draws nothing, hence an error; a positive leftover still draws
            // menus and is only a warning. If keys of menus were left unread for this cause, the
            // finding goes into lead_ and not into the list.
            if (read.number <= 0 && unread_without_menus_ > 0)
                // The one cause of every menu key going unread comes first.
                lead_ = {0, Severity::error,
                         head + " and draws no menu, so none of the " + std::to_string(unread_without_menus_) +
                             " keys of menus and items in the file is read"};
            else if (read.number <= 0)
                fail(0, head + " and draws no menu");
            else
                warn(0, head);
            break;
        case KeyKind::text:
            // A text is read straight into its own slot, which is all zero at first, so a missing
            // one normally stays empty and joins a run of missing items.
            if (screen_.table.item_text[key.menu()][key.item()][0] == '\0')
                note_missing(key);
            else
                warn(0, head);
            break;
        case KeyKind::hotkey:
            // A hotkey passes through the shared buffer, so a missing one can pick up a character.
            // If the item count was "3" and item A has no hotkey key, A gets the hotkey '3'. That
            // deserves a finding of its own.
            if (screen_.table.hotkey[key.menu()][key.item()] == 0)
                note_missing(key);
            else
                warn(0, head);
            break;
        case KeyKind::column:
            warn(0, head + ": menu " + std::to_string(key.menu()) + " is drawn at column " +
                        std::to_string(screen_.table.column[key.menu()]));
            break;
        // The table holds the row above item 1, so 1 is added to name the row that is drawn.
        case KeyKind::row:
            warn(0, head + ": item 1 of menu " + std::to_string(key.menu()) + " is drawn on row " +
                        std::to_string(screen_.table.row_base[key.menu()] + 1));
            break;
        case KeyKind::items:
            // The stored count is already held between 0 and MAX_ITEMS, so a negative leftover
            // also ends up here as no items.
            if (screen_.table.item_count[key.menu()] == 0)
                warn(0, head + ": menu " + std::to_string(key.menu()) + " has no items");
            else
                warn(0, head);
            break;
        default:
            warn(0, head);
            break;
        }
    }

    // Two items of one menu with the same hotkey.
    void hotkeys_shared()
    {
        // Works on the stored bytes and not on the file, so hotkeys left over from an earlier read
        // are compared too. Letters are compared as they are: 'q' and 'Q' differ.
        const MenuTable& table = screen_.table;
        for (int m = 1; m <= screen_.selection.menu_count; ++m) {
            for (int j = 2; j <= table.item_count[m]; ++j) {
                uint8_t c = table.hotkey[m][j];
                // A 0 means no hotkey, and two items without one share nothing.
                if (c == 0)
                    continue;
                // Stops at the first match, so each item is reported once, against the earliest
                // item with that key. If A, C and F all have 'q', then C and F each name A.
                for (int k = 1; k < j; ++k) {
                    if (table.hotkey[m][k] != c)
                        continue;
                    std::string other = hotkey_name(m, k);
                    // Is 0 when the other item's key is not in the file; the message then leaves
                    // out the line.
                    int other_line = line_of(other);
                    warn(line_of(hotkey_name(m, j)),
                         hotkey_name(m, j) + ": hotkey " + character_name(c) + " is also the hotkey of " + other +
                             (other_line ? " (line " + std::to_string(other_line) + ")" : "") +
                             ": both items hand back the same key");
                    break;
                }
            }
        }
    }

    // Colours that hide the bar or the text.
    void colour_pairs()
    {
        const ColourSet& c = screen_.colours;
        // With no menu drawn there is no bar and no text to hide.
        if (screen_.selection.menu_count < 1)
            return;
        // Both parts must match: a bar that differs in only one of foreground and background is
        // not reported.
        if (c.foretag == c.foreuntag && c.backtag == c.backuntag)
            warn(line_of(KEY_FORETAG), std::string("the selected item has the colours of every other item (") +
                                           KEY_FORETAG + " = " + KEY_FOREUNTAG + ", " + KEY_BACKTAG + " = " +
                                           KEY_BACKUNTAG + "): the bar cannot be seen");
        auto same = [&](int foreground, int background, const char* fore_key, const char* back_key,
                        const char* which) {
            // Outside 0 to 7 no background sequence is sent, so equal numbers there hide nothing
            // by themselves. A foreground of 4 on a background of 4 is reported, 12 on 4 is not.
            if (background >= 0 && background <= 7 && foreground == background)
                warn(line_of(fore_key), std::string(fore_key) + " and " + back_key + " are both " +
                                            std::to_string(foreground) + colour_name(foreground, false) + ": the "
                                            "text of " + which + " cannot be seen");
        };
        same(c.foretag, c.backtag, KEY_FORETAG, KEY_BACKTAG, "the selected item");
        same(c.foreuntag, c.backuntag, KEY_FOREUNTAG, KEY_BACKUNTAG, "every other item");
    }

    const ConfigFile& file_;
    const FirstScreen& screen_;
    std::set<std::string> read_keys_;
    std::vector<MissingItem> missing_;  // of the menu being read
    std::vector<int> absent_;           // menus with none of their keys, in a row
    Findings findings_;
};

}  // namespace

// The screen must have been painted from this same file, because the findings set the one against
// the other.
std::vector<Diagnostic> analyse(const ConfigFile& file, const FirstScreen& screen)
{
    return Analysis(file, screen).run();
}

// Returns false only when the file cannot be loaded, and leaves diagnostics untouched then. Errors
// found in the configuration still give true, so the caller has to look at the list.
bool check_config(const std::string& path, std::vector<Diagnostic>& diagnostics, std::string& error)
{
    ConfigFile file;
    if (!file.load(path, error))
        return false;
    FirstScreen screen;
    // Has to come before the analysis, which takes the reads, the table, the colours and the menu
    // count from this screen.
    paint_first_screen(path, file, screen);
    diagnostics = analyse(file, screen);
    return true;
}

}  // namespace lightbar::menutools
