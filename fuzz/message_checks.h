// What every message and every picture made from a configuration must be,
// whatever its bytes: the report of `lightbar check` one line per finding,
// each line only text a terminal shows; the SVG picture well-formed XML.
// Written from the rules (well-formed UTF-8 byte ranges, XML 1.0 read by
// expat), not from the code that escapes.
#pragma once

#include <expat.h>

#include <string>
#include <string_view>
#include <vector>

#include "menutools/check_report.h"
#include "menutools/config_check.h"
#include "menutools/first_screen.h"
#include "screenmodel/safe_text.h"
#include "screenmodel/screen_model.h"
#include "menutools/svg.h"
#include "terminal/charset.h"

namespace lightbar::fuzz {

// The length of the well-formed UTF-8 sequence at `at` that is no control
// character (C0, DEL, C1), or 0.
inline size_t shown_sequence(std::string_view s, size_t at)
{
    auto byte = [&](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
    auto in = [](unsigned v, unsigned low, unsigned high) { return v >= low && v <= high; };
    unsigned b0 = byte(0), b1 = byte(1), b2 = byte(2), b3 = byte(3);
    if (in(b0, 0x20, 0x7E))
        return 1;
    if (b0 == 0xC2)
        return in(b1, 0xA0, 0xBF) ? 2 : 0;  // U+0080-U+009F are the C1 controls
    if (in(b0, 0xC3, 0xDF))
        return in(b1, 0x80, 0xBF) ? 2 : 0;
    if (b0 == 0xE0)
        return in(b1, 0xA0, 0xBF) && in(b2, 0x80, 0xBF) ? 3 : 0;
    if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF))
        return in(b1, 0x80, 0xBF) && in(b2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xED)
        return in(b1, 0x80, 0x9F) && in(b2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0)
        return in(b1, 0x90, 0xBF) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
    if (in(b0, 0xF1, 0xF3))
        return in(b1, 0x80, 0xBF) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
    if (b0 == 0xF4)
        return in(b1, 0x80, 0x8F) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// True when `line` holds only what a terminal shows: no control byte at all.
inline bool terminal_shows(std::string_view line)
{
    for (size_t at = 0; at < line.size();) {
        size_t length = shown_sequence(line, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// True when `report` is `lines` lines, each ended by "\n" and shown safely.
inline bool safe_lines(const std::string& report, size_t lines)
{
    size_t count = 0;
    for (size_t at = 0; at < report.size(); ++count) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos || !terminal_shows(std::string_view(report).substr(at, end - at)))
            return false;
        at = end + 1;
    }
    return count == lines;
}

// True when expat reads `document` as well-formed XML; else `error` says why.
inline bool well_formed_xml(const std::string& document, std::string& error)
{
    XML_Parser parser = XML_ParserCreate("UTF-8");
    bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    if (!ok)
        error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(parser));
    XML_ParserFree(parser);
    return ok;
}

// The findings that break the rules for the configuration at `path` (whose
// bytes are `bytes`), empty when none: its check report, its pictures in
// both character sets with `title` as the title, and `bytes` shown as a
// message.  A configuration that cannot be read breaks none.
inline std::vector<std::string> message_faults(const std::string& path, std::string_view bytes,
                                               const std::string& title)
{
    std::vector<std::string> faults;
    std::string shown = screenmodel::terminal_safe(bytes);
    if (!terminal_shows(shown))
        faults.push_back("the bytes as a message: " + shown);
    std::vector<menutools::Diagnostic> diagnostics;
    std::string error;
    if (menutools::check_config(path, diagnostics, error)) {
        std::string report = menutools::check_report(path, diagnostics);
        if (!safe_lines(report, diagnostics.size() + 1))
            faults.push_back("the check report is not " + std::to_string(diagnostics.size() + 1) +
                             " lines shown safely: " + screenmodel::terminal_safe(report));
    }
    menutools::FirstScreen screen;
    if (!menutools::paint_first_screen(path, screen, error))
        return faults;
    for (const char* charset : {"raw", "cp437"}) {
        screenmodel::ScreenModel model;
        model.feed(terminal::translate(screen.bytes, *terminal::charset_named(charset)));
        std::string why;
        if (!well_formed_xml(menutools::render_svg(model, title), why))
            faults.push_back(std::string("the ") + charset + " picture: " + why);
    }
    return faults;
}

}  // namespace lightbar::fuzz
