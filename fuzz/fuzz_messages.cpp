// Messages and pictures made from arbitrary configuration bytes: control
// bytes, NUL, invalid UTF-8, code points past U+10FFFF, non-characters.
//
// Checked for every input (see message_checks.h): the report of
// `lightbar check` is one terminal-safe line per finding plus the count;
// the SVG picture, in both character sets and with the input's first line
// as its title (a file name may hold any byte but NUL and '/'), is
// well-formed XML; the input itself shown as a message is terminal-safe.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/message_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    lightbar::fuzz::write_scratch(bytes);
    lightbar::fuzz::fresh_image();
    std::string title = "lightbar preview of " + std::string(bytes.substr(0, bytes.find('\n')));
    for (const std::string& fault : lightbar::fuzz::message_faults(lightbar::fuzz::scratch_path(), bytes, title)) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        FUZZ_EXPECT(fault.empty());
    }
    return 0;
}
