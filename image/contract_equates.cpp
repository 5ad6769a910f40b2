// Writes the image's binary contract (host/image_contract.h) as nasm
// equates, so that the kit's assembly takes the header layout, the
// signature, the version, the unfilled-slot value and the slot numbers
// from the one header the hosts use.
//
//   contract_equates OUT.inc
#include <cstdio>

#include "host/image_contract.h"

namespace {

using namespace image_contract;

struct Equate {
    const char* name;
    unsigned long value;
};

constexpr Equate EQUATES[] = {
    {"HEADER_CLEANUP_ROUTINE", HEADER_CLEANUP_ROUTINE},
    {"HEADER_STARTUP_ROUTINE", HEADER_STARTUP_ROUTINE},
    {"HEADER_SIGNATURE", HEADER_SIGNATURE},
    {"HEADER_ENTRY_ROUTINE", HEADER_ENTRY_ROUTINE},
    {"HEADER_SERVICES", HEADER_SERVICES},
    {"HEADER_RESERVED", HEADER_RESERVED},
    {"HEADER_DATA_SEGMENT", HEADER_DATA_SEGMENT},
    {"HEADER_KIT_VERSION", HEADER_KIT_VERSION},
    {"HEADER_BYTES", HEADER_BYTES},
    {"SIGNATURE", SIGNATURE},
    {"KIT_VERSION", KIT_VERSION},
    {"SERVICE_TABLE_SLOTS", SERVICE_TABLE_SLOTS},
    {"UNFILLED_SLOT", UNFILLED_SLOT},
    {"DOS_STUB_OFFSET", DOS_STUB_OFFSET},
    {"GUARD_WORD", GUARD_WORD},
    {"GUARD_WORDS", GUARD_WORDS},
    {"SLOT_PRINT", SLOT_PRINT},
    {"SLOT_FORMAT", SLOT_FORMAT},
    {"SLOT_PARSE_INT", SLOT_PARSE_INT},
    {"SLOT_INSTALL_HOOK", SLOT_INSTALL_HOOK},
    {"SLOT_POLL_KEY", SLOT_POLL_KEY},
    {"SLOT_READ_CONFIG", SLOT_READ_CONFIG},
};

// The banner as nasm data: printable runs quoted, other bytes as numbers.
void write_banner(std::FILE* out)
{
    std::fprintf(out, "%%define KIT_BANNER ");
    bool quoted = false, first = true;
    for (const char* c = BANNER; *c; ++c) {
        bool printable = *c >= 0x20 && *c < 0x7F && *c != '"';
        if (printable && !quoted) {
            std::fprintf(out, first ? "\"" : ", \"");
            quoted = true;
        } else if (!printable) {
            std::fprintf(out, quoted ? "\", %d" : first ? "%d" : ", %d", static_cast<unsigned char>(*c));
            quoted = false;
        }
        if (printable)
            std::fputc(*c, out);
        first = false;
    }
    std::fprintf(out, quoted ? "\"\n" : "\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: contract_equates OUT.inc\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "; Written by contract_equates from host/image_contract.h.\n");
    for (const Equate& e : EQUATES)
        std::fprintf(out, "%-24s equ 0x%lX\n", e.name, e.value);
    write_banner(out);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
