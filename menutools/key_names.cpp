#include "menutools/key_names.h"

#include <algorithm>

#include "menu/config_keys.h"
#include "menu/config_writer.h"
#include "menu/menu_table.h"
#include "platform/config_reader.h"

namespace lightbar::menutools {
namespace {

struct KeyFormat {
    const char* format;
    KeyKind kind;
};

// Every key the plug-in reads, by the format it builds the name with.
constexpr KeyFormat KEY_FORMATS[] = {
    {KEY_FORETAG, KeyKind::foretag},  {KEY_BACKTAG, KeyKind::backtag}, {KEY_FOREUNTAG, KeyKind::foreuntag},
    {KEY_BACKUNTAG, KeyKind::backuntag}, {KEY_MENUS, KeyKind::menus},   {FORMAT_COLUMN, KeyKind::column},
    {FORMAT_ROW, KeyKind::row},       {FORMAT_ITEMS, KeyKind::items},  {FORMAT_TEXT, KeyKind::text},
    {FORMAT_HOTKEY, KeyKind::hotkey},
};

// Whether `name` has the shape of `format`, each %c standing for one
// character, which goes to `filled` in turn.
bool matches(const char* format, const std::string& name, char filled[2])
{
    size_t at = 0;
    int fills = 0;
    for (const char* f = format; *f; ++f) {
        if (at >= name.size())
            return false;
        if (f[0] == '%' && f[1] == 'c') {
            filled[fills++] = name[at++];
            ++f;
        } else if (*f != name[at++]) {
            return false;
        }
    }
    return at == name.size();
}

using config_writer::built_key;

char menu_digit(int menu) { return static_cast<char>('0' + menu); }
char item_letter(int item) { return static_cast<char>('A' + item - 1); }

// How many %c a format takes: 0 for the fixed names, 1 per menu, 2 per item.
int fills_of(const char* format)
{
    int fills = 0;
    for (const char* f = format; *f; ++f)
        fills += f[0] == '%' && f[1] == 'c';
    return fills;
}

// Every name the plug-in can ever read, lower-cased, in the order it reads
// them for a full menu set: for suggestions, the first nearest one wins.
const std::vector<std::string>& all_key_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        auto add = [&](int fills, char first, char second) {
            for (const KeyFormat& key : KEY_FORMATS)
                if (fills_of(key.format) == fills)
                    out.push_back(lower_case(built_key(key.format, first, second)));
        };
        add(0, 0, 0);
        for (int m = 1; m <= MAX_MENUS; ++m) {
            add(1, menu_digit(m), 0);
            for (int j = 1; j <= MAX_ITEMS; ++j)
                add(2, menu_digit(m), item_letter(j));
        }
        return out;
    }();
    return names;
}

// The edit distance of `a` and `b` when it is at most `most`, else most + 1;
// rows stop as soon as none can come back within `most`, so a flood of
// unknown names costs little.
size_t edit_distance(const std::string& a, const std::string& b, size_t most)
{
    size_t longer = std::max(a.size(), b.size()), shorter = std::min(a.size(), b.size());
    if (longer - shorter > most)
        return most + 1;
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        size_t row_best = current[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            row_best = std::min(row_best, current[j]);
        }
        if (row_best > most)
            return most + 1;
        std::swap(previous, current);
    }
    return std::min(previous[b.size()], most + 1);
}

}  // namespace

KeyName classify(const std::string& name)
{
    for (const KeyFormat& key : KEY_FORMATS) {
        char filled[2] = {0, 0};
        if (matches(key.format, name, filled))
            return {key.kind, filled[0], filled[1]};
    }
    return {};
}

bool is_numeric_kind(KeyKind kind) { return kind != KeyKind::text && kind != KeyKind::hotkey && kind != KeyKind::other; }

std::string item_name(int menu, int item) { return config_writer::text_key(menu, item); }

std::string hotkey_name(int menu, int item) { return config_writer::hotkey_key(menu, item); }

std::string nearest_key_name(const std::string& name)
{
    std::string best;
    size_t best_distance = 3;
    if (name.size() <= 3)
        return best;
    for (const std::string& candidate : all_key_names()) {
        if (best_distance == 0)
            break;
        size_t d = edit_distance(name, candidate, best_distance - 1);
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    return best;
}

}  // namespace lightbar::menutools
