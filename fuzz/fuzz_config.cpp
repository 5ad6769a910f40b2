// The configuration reader and the loading of the menu table on arbitrary
// files: binary junk, huge lines, lines without '=', unterminated quotes,
// bad escapes, NUL bytes.
//
// Checked for every input:
//   - parsing the bytes in memory and loading them from a file give the same
//     entries and problems, and every entry is a well-formed reading;
//   - a run of the plug-in on the file loads what the reader yields, key by
//     key, within the bounds of the table, draws, and ends as a hang-up with
//     nothing handed back (no keys are sent);
//   - every slot that loading does not fill stays zero.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "menu/config_keys.h"
#include "menu/config_writer.h"
#include "platform/config_reader.h"
#include "platform/linked_plugin.h"
#include "platform/scripted_keys.h"
#include "platform/text_format.h"

namespace {

using lightbar::ConfigFile;

// What the host's reader hands the plug-in for `key` with at most `most` characters.
std::string expected_value(const ConfigFile& file, const std::string& key, size_t most)
{
    const lightbar::ConfigEntry* entry = file.find(key);
    if (!entry)
        return "";
    std::string value = entry->value.substr(0, most);
    return value.substr(0, value.find('\0'));
}

int16_t expected_number(const ConfigFile& file, const std::string& key)
{
    return lightbar::parse_int(expected_value(file, key, VALUE_MOST));
}

void check_reader(const ConfigFile& parsed, const ConfigFile& loaded)
{
    FUZZ_EXPECT(parsed.entries().size() == loaded.entries().size());
    for (size_t i = 0; i < parsed.entries().size(); ++i) {
        const lightbar::ConfigEntry& a = parsed.entries()[i];
        const lightbar::ConfigEntry& b = loaded.entries()[i];
        FUZZ_EXPECT(a.name == b.name && a.value == b.value && a.line == b.line);
        FUZZ_EXPECT(!a.name.empty());
        FUZZ_EXPECT(a.name.find('\n') == std::string::npos);
        FUZZ_EXPECT(a.name.size() + a.value.size() <= ConfigFile::MAX_LINE);
        FUZZ_EXPECT(a.line >= 1);
        // The first occurrence of a name answers for it.
        const lightbar::ConfigEntry* found = parsed.find(a.name);
        FUZZ_EXPECT(found && found->line <= a.line);
    }
    FUZZ_EXPECT(parsed.problems().size() == loaded.problems().size());
    for (size_t i = 0; i < parsed.problems().size(); ++i) {
        FUZZ_EXPECT(parsed.problems()[i].line == loaded.problems()[i].line);
        FUZZ_EXPECT(parsed.problems()[i].message == loaded.problems()[i].message);
        FUZZ_EXPECT(!parsed.problems()[i].message.empty());
    }
}

bool all_zero(const void* bytes, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

void check_menu_slot_empty(int m)
{
    FUZZ_EXPECT(menu_table.column[m] == 0 && menu_table.row_base[m] == 0 && menu_table.item_count[m] == 0);
    FUZZ_EXPECT(all_zero(menu_table.item_text[m], sizeof menu_table.item_text[m]));
    FUZZ_EXPECT(all_zero(menu_table.hotkey[m], sizeof menu_table.hotkey[m]));
}

void check_loaded_table(const ConfigFile& file)
{
    FUZZ_EXPECT(colours.foretag == expected_number(file, KEY_FORETAG));
    FUZZ_EXPECT(colours.backtag == expected_number(file, KEY_BACKTAG));
    FUZZ_EXPECT(colours.foreuntag == expected_number(file, KEY_FOREUNTAG));
    FUZZ_EXPECT(colours.backuntag == expected_number(file, KEY_BACKUNTAG));

    int16_t menus = expected_number(file, KEY_MENUS);
    menus = menus > MAX_MENUS ? MAX_MENUS : menus < 0 ? 0 : menus;
    FUZZ_EXPECT(selection.menu_count == menus);
    FUZZ_EXPECT(selection.current_menu == 1 && selection.current_item == 1);

    check_menu_slot_empty(0);
    for (int m = menus + 1; m < MENU_SLOTS; ++m)
        check_menu_slot_empty(m);
    for (int m = 1; m <= menus; ++m) {
        FUZZ_EXPECT(menu_table.column[m] == static_cast<int8_t>(expected_number(file, lightbar::config_writer::column_key(m))));
        FUZZ_EXPECT(menu_table.row_base[m] ==
                    static_cast<int8_t>(static_cast<int8_t>(expected_number(file, lightbar::config_writer::row_key(m))) - 1));
        int8_t count = static_cast<int8_t>(expected_number(file, lightbar::config_writer::items_key(m)));
        count = count > MAX_ITEMS ? MAX_ITEMS : count < 0 ? 0 : count;
        FUZZ_EXPECT(menu_table.item_count[m] == count);
        FUZZ_EXPECT(all_zero(menu_table.item_text[m][0], ITEM_TEXT_SIZE) && menu_table.hotkey[m][0] == 0);
        for (int j = 1; j < ITEM_SLOTS; ++j) {
            const char* text = menu_table.item_text[m][j];
            if (j > count) {
                FUZZ_EXPECT(all_zero(text, ITEM_TEXT_SIZE) && menu_table.hotkey[m][j] == 0);
                continue;
            }
            FUZZ_EXPECT(strnlen(text, ITEM_TEXT_SIZE) <= static_cast<size_t>(ITEM_TEXT_MOST));
            FUZZ_EXPECT(std::string(text) == expected_value(file, lightbar::config_writer::text_key(m, j), ITEM_TEXT_MOST));
            std::string hotkey = expected_value(file, lightbar::config_writer::hotkey_key(m, j), VALUE_MOST);
            FUZZ_EXPECT(menu_table.hotkey[m][j] == static_cast<uint8_t>(hotkey.empty() ? 0 : hotkey[0]));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    ConfigFile parsed;
    parsed.parse(bytes);

    lightbar::fuzz::write_scratch(bytes);
    ConfigFile loaded;
    std::string error;
    FUZZ_EXPECT(loaded.load(lightbar::fuzz::scratch_path(), error));
    check_reader(parsed, loaded);

    // The plug-in on the same file: no keys, so the run ends as a hang-up
    // at its first poll, after loading and the first paint.
    lightbar::fuzz::fresh_image();
    lightbar::fuzz::TailOutput output;
    lightbar::ScriptedKeys keys({}, 0);
    lightbar::HostServices host(output, keys);
    FUZZ_EXPECT(host.open_config(lightbar::fuzz::scratch_path(), error));
    std::string name = lightbar::fuzz::scratch_path();
    char program[] = "lightbar";
    char* argv[] = {program, name.data(), nullptr};
    FUZZ_EXPECT(lightbar::run_plugin(host, 2, argv) == lightbar::RunEnd::hung_up);
    FUZZ_EXPECT(host.keyboard().keys().empty());
    FUZZ_EXPECT(host.polls() == 1);
    check_loaded_table(parsed);
    return 0;
}
