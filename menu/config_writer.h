// Writes configuration files: the key names as the plug-in builds them from
// menu/config_keys.h, and `name = value` lines that the configuration
// reader takes back as written.  Host-side only (the plug-in reads, it
// never writes): used by `lightbar menu --print-config`, the check, the
// tests and the fuzzers.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace lightbar::config_writer {

// The per-menu and per-item names, as the plug-in builds them: menu 1 to 9
// ("menux1"), item 1 to 23 as the letters A to W ("menu1_C", "key1_C").  A
// menu past 9 gives a name the plug-in never reads.
std::string column_key(int menu);
std::string row_key(int menu);
std::string items_key(int menu);
std::string text_key(int menu, int item);
std::string hotkey_key(int menu, int item);

// `format` (one of the FORMAT_ names) with its %c filled by `first`, then
// `second`, as the plug-in fills it.
std::string built_key(const char* format, char first, char second = 0);

// A value in double quotes that the reader gives back byte for byte: \" and
// \\ escaped, control bytes and 127 as \xHH.
std::string quoted_value(std::string_view text);

// The colour keys in the order foretag, backtag, foreuntag, backuntag.
extern const std::array<const char*, 4> COLOUR_KEYS;

// The colours of a menu made without any given, in the order of
// COLOUR_KEYS: bright white on blue for the bar, light grey on black for
// the rest.
inline constexpr std::array<int, 4> DEFAULT_COLOURS = {15, 1, 7, 0};

// A configuration built line by line.  Numbers are written as numbers,
// texts and hotkeys quoted; `entry` writes a value exactly as given, for
// files that are meant to be odd.
class ConfigText {
public:
    ConfigText& comment(std::string_view text);
    ConfigText& blank_line();
    ConfigText& entry(std::string_view key, std::string_view value);
    ConfigText& number(std::string_view key, long value);
    ConfigText& quoted(std::string_view key, std::string_view text);

    // foretag, backtag, foreuntag, backuntag.
    ConfigText& colours(const std::array<int, 4>& values);
    ConfigText& menus(long count);
    // menuxM, menuyM and menuMitems.
    ConfigText& menu(int menu, long column, long row, long items);
    // menuM_L and keyM_L.
    ConfigText& item(int menu, int item, std::string_view text, std::string_view hotkey);
    ConfigText& item_text(int menu, int item, std::string_view text);
    ConfigText& hotkey(int menu, int item, std::string_view hotkey);

    const std::string& text() const { return text_; }
    // For passing a configuration where its text is taken (copied): a
    // reference kept to a temporary's text would outlive it.
    operator const std::string&() const { return text_; }

private:
    std::string text_;
};

// `menus` menus of `items` items each: menu m at column 20*(m-1)+1, row 2,
// item j's text "Item mX" and hotkey the item letter X, after the colours.
ConfigText grid(int menus, int items, const std::array<int, 4>& colours = DEFAULT_COLOURS);

}  // namespace lightbar::config_writer
