// The DOS host's configuration reader, compiled natively and held to the
// native host's (platform/config_reader): the same file must give every
// name the same value in both hosts.  (Both hosts format text and read
// numbers with the one engine, platform/text_engine.h, tested on its own.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "doshost/config_store.h"
#include "platform/config_reader.h"
#include "tests/support/files.h"
#include "platform/host_services.h"

namespace {

// A plain string as the DOS host's Text concept sees far memory.
struct PlainText {
    const std::string* s;
    char at(uint16_t i) const { return i < s->size() ? (*s)[i] : '\0'; }
};

// What the DOS host stores for `name` with limit `most`.
std::string dos_value(const doshost::ConfigStore& store, const std::string& name, int most)
{
    uint16_t length = 0;
    const char* value = store.find(PlainText{&name}, &length);
    if (!value || most <= 0)
        return "";
    return std::string(value, std::min<size_t>(length, static_cast<size_t>(most)));
}

// What the native host stores: its reader's value cut to `most`, up to a zero byte.
std::string native_value(const lightbar::ConfigFile& file, const std::string& name, int most)
{
    const lightbar::ConfigEntry* entry = file.find(name);
    if (!entry || most <= 0)
        return "";
    std::string value = entry->value.substr(0, static_cast<size_t>(most));
    return value.substr(0, value.find('\0'));
}

std::string write_temp(const std::string& text)
{
    std::string path = lightbar::testing::temporary_directory() + "/lbhost-reader-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0)
        close(fd);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Loads `text` into both readers (the DOS one fed in chunks of `chunk`
// bytes, as LBHOST reads a file) and compares every name the file holds,
// case variants of them and a missing one, at several limits.
void expect_same_values(const std::string& text, size_t chunk = 1024)
{
    SCOPED_TRACE(lightbar::visible(text.substr(0, 200)));
    std::string path = write_temp(text);
    lightbar::ConfigFile native;
    std::string error;
    ASSERT_TRUE(native.load(path, error)) << error;
    std::remove(path.c_str());

    auto store = std::make_unique<doshost::ConfigStore>();
    std::vector<char> pool(doshost::ConfigStore::pool_for(text.size(), std::count(text.begin(), text.end(), '\n')));
    std::vector<char> line(doshost::ConfigStore::MAX_LINE);
    store->begin(pool.data(), pool.size(), line.data(), line.size());
    for (size_t at = 0; at < text.size(); at += chunk)
        store->feed(text.data() + at, std::min(chunk, text.size() - at));
    store->end();
    ASSERT_TRUE(store->complete());

    std::vector<std::string> names = {"missing", "", "menus"};
    for (const auto& entry : native.entries()) {
        names.push_back(entry.name);
        names.push_back(lightbar::lower_case(entry.name));
        std::string upper = entry.name;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        names.push_back(upper);
    }
    for (const auto& name : names) {
        if (name.find('\0') != std::string::npos)
            continue;  // the plug-in's key names are C strings
        for (int most : {-1, 0, 1, 5, 35, 100000})
            EXPECT_EQ(dos_value(*store, name, most), native_value(native, name, most))
                << "name \"" << lightbar::visible(name) << "\" most " << most;
    }
}

TEST(DosReader, ReadsEveryLineAsTheNativeReader)
{
    const char* cases[] = {
        "foretag=15\nbacktag = 1\n",
        "  Menus \t=\t 2  \r\nmenux1=3\r\n",                   // blanks, CRLF
        "menus=1\nMENUS=2\nmenus=3\n",                          // the first counts
        "; comment=1\n# comment=2\n   ;x=3\nreal=4\n",          // comments
        "no equals here\n=no name\nok=yes\n",                   // ignored lines
        "q=\"  spaced  \"\n",                                   // quoted
        "e=\"\\\"\\\\\\e\\x41\\x4a\\xC8\"\n",                   // every escape
        "bad=\"\\x4\"\nunknown=\"\\q\"\nopen=\"never closed\n", // faulty quotes
        "after=\"text\" ignored\n",
        "zero=\"ab\\x00cd\"\n",                                 // a zero byte ends the value
        "eight=\xC8\xCD\xBB\n",                                 // bytes 128-255
        "last=no newline",
        "empty=\nempty2=\"\"\n",
        "a=b=c\n",                                              // '=' in the value
        "\r\n\r\n\n  \t \nx=1\r",                                // blank lines, lone CR
        "k=\"quote\\\"\n",                                      // escaped closing quote
        "trail=\"ends in a backslash\\",
        // The pool is sized to the file: entries of one-byte names in
        // the fewest bytes a line takes, the last without its end.
        "a=\nb=\nc=\nd=1\ne=",
        "a=\r\nb=\r\nc",
    };
    for (const char* text : cases)
        expect_same_values(text);
}

TEST(DosReader, LongLinesAreCutWhereTheNativeReaderCutsThem)
{
    std::string long_value(5000, 'v');
    expect_same_values("long=" + long_value + "\nafter=1\n");
    expect_same_values("cut=" + std::string(4091, 'w') + "\r\nnext=2\n");
    expect_same_values("edge=" + std::string(4090, 'y') + "\r\n", 7);  // CR lands on the limit
    expect_same_values(std::string(4100, 'n') + "=x\nz=1\n");
}

TEST(DosReader, ManyNamesShareItsBuckets)
{
    // Far more names than buckets, with repeats in other cases.
    std::string text;
    for (int i = 0; i < 1500; ++i)
        text += "Key" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    for (int i = 0; i < 1500; i += 7)
        text += "KEY" + std::to_string(i) + "=later\n";
    expect_same_values(text);
}

TEST(DosReader, RandomFilesReadAlike)
{
    // Lines built from the characters the syntax cares about.
    // The whole array, so that the NUL inside does not end it.
    const char characters[] = " \t=\"\\exAa41;#\r\n\n\n\xC8\0m_";
    const std::string alphabet(characters, sizeof characters - 1);
    std::mt19937 random(12345);
    for (int file = 0; file < 400; ++file) {
        std::string text;
        int length = static_cast<int>(random() % 120);
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        expect_same_values(text, 1 + random() % 16);
    }
}

TEST(DosReader, ReportsAFileTooLargeForItsPool)
{
    auto store = std::make_unique<doshost::ConfigStore>();
    std::vector<char> pool(doshost::ConfigStore::POOL), line_buffer(doshost::ConfigStore::MAX_LINE);
    store->begin(pool.data(), pool.size(), line_buffer.data(), line_buffer.size());
    std::string line;
    for (int i = 0; store->complete() && i < 10000; ++i) {
        line = "name" + std::to_string(i) + "=" + std::string(30, 'v') + "\n";
        store->feed(line.data(), line.size());
    }
    store->end();
    EXPECT_FALSE(store->complete());
    EXPECT_LE(store->pool_used(), doshost::ConfigStore::POOL);
}

}  // namespace
