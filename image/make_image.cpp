// Finishes the plug-in image: reads the linked ELF file (code segment from
// load-image offset 0, data segment on the paragraph DATA_PARA, the list of
// segment words in .segrel), writes the DOS MZ executable and checks what it
// wrote.  Optionally writes a C++ header with the offsets of the kit's
// routines, for the emulated host and its tests.
//
//   make_image LINKED.elf OUT.exe [LAYOUT.h]
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/contract_text.h"
#include "host/mz_header.h"

namespace {

using namespace image_contract;

// The image's own stack (SS:SP in the MZ header).  Only the DOS stub uses
// it here, but a host may run the plug-in on it: it holds the plug-in's
// deepest calls with the kit's frame and room for a host's service and the
// console key handler called from it.
constexpr size_t STACK_BYTES = 1024;
// Both budgets are soft limits: going over one makes main() print a warning, but the image is
// still written and the exit status stays 0.
constexpr size_t FILE_BUDGET = 8 * 1024;
constexpr size_t LOADED_BUDGET = 20 * 1024;

// Reports errors for the whole tool. main() catches the exception, prints its text, removes the
// output file and returns 1. The std::out_of_range that a failed at() on a vector throws takes the
// same way out.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Holds the whole linked file in memory and answers lookups by section or symbol name. The
// pointers section() returns lead into sections_, so they are good only as long as the object
// lives.
class ElfFile {
public:
    explicit ElfFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            fail("cannot read " + path);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        // The size test comes first because the magic and class tests read bytes that a shorter
        // file does not have.
        if (bytes_.size() < sizeof(Elf32_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0 ||
            bytes_[EI_CLASS] != ELFCLASS32)
            fail(path + " is no 32-bit ELF file");
        header_ = at<Elf32_Ehdr>(0);
        // The stride is the entry size the file states, not sizeof(Elf32_Shdr). The section list
        // must be complete before the next loop, as read_symbols() looks up its string table in
        // it.
        for (unsigned i = 0; i < header_.e_shnum; ++i)
            sections_.push_back(at<Elf32_Shdr>(header_.e_shoff + i * header_.e_shentsize));
        for (const Elf32_Shdr& section : sections_)
            if (section.sh_type == SHT_SYMTAB)
                read_symbols(section);
    }

    // Returns null when no section has the name; contents() turns that into an error.
    const Elf32_Shdr* section(const std::string& name) const
    {
        const Elf32_Shdr& names = sections_.at(header_.e_shstrndx);
        for (const Elf32_Shdr& s : sections_)
            if (string_at(names.sh_offset + s.sh_name) == name)
                return &s;
        return nullptr;
    }

    std::vector<uint8_t> contents(const std::string& name) const
    {
        const Elf32_Shdr* s = section(name);
        if (!s)
            fail("section " + name + " missing");
        // A NOBITS section has a size but no bytes in the file, so its offset must not be
        // followed; its contents are zeros.
        if (s->sh_type == SHT_NOBITS)
            return std::vector<uint8_t>(s->sh_size, 0);
        check_range(s->sh_offset, s->sh_size);
        return {bytes_.begin() + s->sh_offset, bytes_.begin() + s->sh_offset + s->sh_size};
    }

    // A missing symbol is an error rather than 0, because 0 is a valid offset in the code segment.
    uint32_t symbol(const std::string& name) const
    {
        auto it = symbols_.find(name);
        if (it == symbols_.end())
            fail("symbol " + name + " missing");
        return it->second;
    }

private:
    template <typename T>
    T at(size_t offset) const
    {
        check_range(offset, sizeof(T));
        T value;
        // Copied instead of read through a cast pointer, since the offset need not be aligned for
        // T.
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    void check_range(size_t offset, size_t size) const
    {
        // Subtracting instead of adding offset and size keeps the test from wrapping, and the
        // first half keeps the subtraction from going below zero. In a file of 100 bytes, offset
        // 96 with size 8 fails because 8 > 4.
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            fail("ELF file truncated");
    }

    std::string string_at(size_t offset) const
    {
        std::string text;
        // Text ends at a zero byte or at the end of the file; an offset beyond the file gives an
        // empty string.
        while (offset < bytes_.size() && bytes_[offset] != 0)
            text += static_cast<char>(bytes_[offset++]);
        return text;
    }

    void read_symbols(const Elf32_Shdr& table)
    {
        // For a symbol table, sh_link is the index of the section that holds its names.
        const Elf32_Shdr& strings = sections_.at(table.sh_link);
        for (size_t offset = 0; offset + sizeof(Elf32_Sym) <= table.sh_size; offset += sizeof(Elf32_Sym)) {
            Elf32_Sym sym = at<Elf32_Sym>(table.sh_offset + offset);
            std::string name = string_at(strings.sh_offset + sym.st_name);
            // Nameless entries are skipped. If a name occurs more than once, the last entry read
            // wins.
            if (!name.empty())
                symbols_[name] = sym.st_value;
        }
    }

    std::vector<uint8_t> bytes_;
    Elf32_Ehdr header_{};
    std::vector<Elf32_Shdr> sections_;
    std::map<std::string, uint32_t> symbols_;
};

// Reads low byte first: bytes 34 12 (hex) give 0x1234. An offset past the end throws.
uint16_t word_at(const std::vector<uint8_t>& bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

// Takes 32 bits so that a value too large for the field is reported instead of being cut to its
// low word.
void put_word(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    if (value > 0xFFFF)
        fail("value " + std::to_string(value) + " does not fit a word");
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

struct Image {
    std::vector<uint8_t> file;
    size_t load_bytes = 0;    // the load image behind the MZ header
    size_t extra_bytes = 0;   // minimum extra memory, in bytes (whole paragraphs)
    // Offsets of segment words within the code segment, ascending and without duplicates.
    std::vector<uint16_t> relocations;
};

// Lays out the file as MZ header, code, zero padding up to the data paragraph, then data. Bad
// input is refused by throwing, so an Image that comes back is complete, though check() still has
// to pass it.
Image build(const ElfFile& elf)
{
    std::vector<uint8_t> code = elf.contents(".code");
    std::vector<uint8_t> data = elf.contents(".data");
    std::vector<uint8_t> list = elf.contents(".segrel");
    const uint32_t data_para = elf.symbol("DATA_PARA");
    const uint32_t data_start = data_para * 16;
    const uint32_t bss_end = elf.symbol("bss_end");
    // The gap after the code must be 0 to 15 bytes. With 0x1234 bytes of code only 0x1240 is
    // accepted as the start of the data.
    if (data_start < code.size() || data_start - code.size() >= 16)
        fail("data segment does not start on the paragraph after the code");
    // bss_end is an offset in the data segment. Data, uninitialised data and stack share that one
    // segment, so together they must fit in 64 KiB.
    if (bss_end < data.size() || bss_end + STACK_BYTES > 0x10000)
        fail("data segment larger than 64 KiB");

    Image image;
    std::vector<uint8_t> load(code);
    load.resize(data_start, 0);
    load.insert(load.end(), data.begin(), data.end());
    image.load_bytes = load.size();

    // Uninitialised data and the DOS stub's stack lie behind the load image.
    const uint32_t stack_top = (bss_end + 1u) / 2u * 2u + STACK_BYTES;
    const size_t memory_end = data_start + stack_top;
    // Rounded up because the MZ header counts extra memory in paragraphs: 1030 missing bytes
    // become 65 paragraphs, 1040 bytes. The difference cannot be negative, as bss_end was found to
    // be no less than the data's size.
    image.extra_bytes = (memory_end - load.size() + 15) / 16 * 16;

    if (list.size() % 4 != 0)
        fail(".segrel is not a list of 32-bit offsets");
    std::set<uint32_t> seen;
    for (size_t i = 0; i < list.size(); i += 4) {
        // The top byte is widened before the shift; as an int, a byte of 0x80 or more shifted by
        // 24 would run into the sign bit.
        uint32_t offset = list[i] | list[i + 1] << 8 | list[i + 2] << 16 | static_cast<uint32_t>(list[i + 3]) << 24;
        if (offset + 2 > code.size())
            fail("relocated word at " + std::to_string(offset) + " lies outside the code");
        // The loader adds the load segment once per entry, so a word listed twice would end up
        // with it added twice.
        if (!seen.insert(offset).second)
            fail("relocated word listed twice");
        // Before loading, a segment word is relative to the load segment. The image has just two
        // segments, code at 0 and data at DATA_PARA, so any other value means the list names a
        // wrong word.
        uint16_t value = word_at(load, offset);
        if (value != 0 && value != data_para)
            fail("relocated word holds no segment of the image");
        image.relocations.push_back(static_cast<uint16_t>(offset));
    }
    std::sort(image.relocations.begin(), image.relocations.end());

    // The header is counted in paragraphs, so fixed part and table are rounded up together: 6
    // relocations need 28 + 24 = 52 bytes and get 64.
    const size_t header_bytes =
        (mz::HEADER_BYTES + mz::RELOCATION_BYTES * image.relocations.size() + mz::PARAGRAPH_BYTES - 1) /
        mz::PARAGRAPH_BYTES * mz::PARAGRAPH_BYTES;
    const size_t file_bytes = header_bytes + load.size();
    mz::MzHeader mz_header{};
    mz_header.magic = mz::MAGIC;
    // A remainder of 0 stands for a full last page. A file of 5000 bytes gives 392 here and 10
    // pages, which mz::file_bytes() turns back into 9 * 512 + 392 = 5000.
    mz_header.last_page_bytes = static_cast<uint16_t>(file_bytes % mz::PAGE_BYTES);
    mz_header.pages = static_cast<uint16_t>((file_bytes + mz::PAGE_BYTES - 1) / mz::PAGE_BYTES);
    mz_header.relocation_count = static_cast<uint16_t>(image.relocations.size());
    mz_header.header_paragraphs = static_cast<uint16_t>(header_bytes / mz::PARAGRAPH_BYTES);
    mz_header.min_extra_paragraphs = static_cast<uint16_t>(image.extra_bytes / mz::PARAGRAPH_BYTES);
    mz_header.max_extra_paragraphs = mz_header.min_extra_paragraphs;  // no more than that
    mz_header.ss = static_cast<uint16_t>(data_para);                  // relative to the load segment
    // SS is the data segment, so the stack top is an offset in it. At the 64 KiB limit stack_top
    // is 0x10000 and is stored as 0, from which the first push wraps to 0xFFFE.
    mz_header.sp = static_cast<uint16_t>(stack_top);
    mz_header.ip = DOS_STUB_OFFSET;  // the DOS stub, in the code segment at the load segment
    mz_header.cs = 0;
    mz_header.relocation_table = mz::HEADER_BYTES;
    std::vector<uint8_t> header(header_bytes, 0);
    mz::write_header(mz_header, header.data());
    for (size_t i = 0; i < image.relocations.size(); ++i) {
        const size_t at = mz::HEADER_BYTES + mz::RELOCATION_BYTES * i;
        put_word(header, at + offsetof(mz::MzRelocation, offset), image.relocations[i]);
        // Segment 0 suffices because each relocated word lies in the code, which starts at the
        // load segment.
        put_word(header, at + offsetof(mz::MzRelocation, segment), 0);
    }
    image.file = header;
    image.file.insert(image.file.end(), load.begin(), load.end());
    return image;
}

// Checks the finished file against what the host relies on.
void check(const Image& image, const ElfFile& elf)
{
    const std::vector<uint8_t>& f = image.file;
    // Decoded from the finished bytes, so that the tests below see what a loader will see and not
    // the values build() had in mind.
    const mz::MzHeader h = mz::read_header(f.data());
    if (mz::check(h, static_cast<uint32_t>(f.size())) != mz::Fault::NONE)
        fail("the MZ header does not describe the file");
    const size_t header_bytes = mz::header_bytes(h);
    if (f.size() != header_bytes + image.load_bytes)
        fail("file size does not match the header");
    // mz::check() accepts a file longer than its header says; here the two sizes must be equal.
    if (mz::file_bytes(h) != f.size())
        fail("page count does not match the file size");
    // Takes load-image offsets. Code symbols can be passed unchanged because the code starts at
    // load-image offset 0.
    auto load_word = [&](size_t offset) { return word_at(f, header_bytes + offset); };
    if (load_word(HEADER_SIGNATURE) != SIGNATURE)
        fail(std::string("signature is not \"") + SIGNATURE_TEXT.text + "\"");
    if (load_word(HEADER_KIT_VERSION) != KIT_VERSION)
        fail(std::string("kit version is not ") + KIT_VERSION_TEXT.text);
    if (load_word(HEADER_RESERVED) != 0)
        fail("reserved word is not 0");
    if (elf.symbol("kit_dos_stub") != DOS_STUB_OFFSET || h.ip != DOS_STUB_OFFSET || h.cs != 0)
        fail("the DOS stub is not the MZ entry point");
    // The length leaves out the C string's closing zero but includes the "$" that ends the text
    // for DOS.
    if (std::memcmp(f.data() + header_bytes + elf.symbol("banner"), BANNER, sizeof BANNER - 1) != 0)
        fail("banner missing");
    // Only the offset words are compared here; the segment words are covered by the relocation
    // test further down.
    const struct {
        size_t offset;
        const char* routine;
    } pointers[] = {{HEADER_CLEANUP_ROUTINE, "kit_cleanup"},
                    {HEADER_STARTUP_ROUTINE, "kit_startup"},
                    {HEADER_ENTRY_ROUTINE, "kit_entry"},
                    {HEADER_SERVICES, "service_table"}};
    for (const auto& p : pointers)
        if (load_word(p.offset) != elf.symbol(p.routine))
            fail(std::string("header does not point at ") + p.routine);
    std::set<uint16_t> relocated;
    for (size_t i = 0; i < h.relocation_count; ++i) {
        const size_t at = h.relocation_table + mz::RELOCATION_BYTES * i;
        const mz::MzRelocation entry{word_at(f, at + offsetof(mz::MzRelocation, offset)),
                                     word_at(f, at + offsetof(mz::MzRelocation, segment))};
        // Requiring segment 0 lets the set below identify a word by its offset alone.
        if (entry.segment != 0 || !mz::relocation_inside(h, entry))
            fail("relocation entry outside the load image");
        relocated.insert(entry.offset);
    }
    // A far pointer's segment word follows its offset word, hence the + 2; data_segment is itself
    // a segment word. The unary plus promotes it to int like the sums, since the braced list needs
    // a single element type.
    for (size_t offset : {HEADER_CLEANUP_ROUTINE + 2, HEADER_STARTUP_ROUTINE + 2, HEADER_ENTRY_ROUTINE + 2,
                          HEADER_SERVICES + 2, +HEADER_DATA_SEGMENT})
        if (!relocated.count(static_cast<uint16_t>(offset)))
            fail("header segment word not relocated");
    const size_t table = elf.symbol("service_table");
    // Each slot is stored low word first: 0x4321, then 0x8765.
    for (size_t slot = 0; slot < SERVICE_TABLE_SLOTS; ++slot)
        if (load_word(table + 4 * slot) != (UNFILLED_SLOT & 0xFFFF) || load_word(table + 4 * slot + 2) != UNFILLED_SLOT >> 16)
            fail(std::string("service table entry not ") + UNFILLED_SLOT_TEXT.text);
    const size_t data = elf.symbol("DATA_PARA") * 16u;
    for (size_t i = 0; i < GUARD_WORDS; ++i)
        if (load_word(data + 2 * i) != GUARD_WORD)
            fail(std::string("data segment does not start with ") + GUARD_TEXT.text);
    // Stricter than the stack test in mz::check(), which first rounds the load image up to a whole
    // paragraph.
    if (h.ss * 16u + h.sp > image.load_bytes + image.extra_bytes)
        fail("the stack lies outside the memory the header asks for");
}

void write_layout(const std::string& path, const Image& image, const ElfFile& elf)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        fail("cannot write " + path);
    std::fprintf(out, "// Written by make_image: offsets in the plug-in image as built.\n#pragma once\n\n"
                      "#include <cstdint>\n\nnamespace lightbar::image_layout {\n\n");
    // Each name must exist as a symbol in the ELF file and becomes a constant of the same name;
    // renaming a label in the kit therefore needs a change here too.
    const char* names[] = {"kit_dos_stub", "banner", "saved_sp", "kit_entry", "kit_exit", "kit_exit_minus_one",
                           "kit_startup", "kit_cleanup", "walk_startup_procedures", "walk_exit_procedures",
                           "service_table", "kit_dispatch", "service_stubs", "kit_hook_thunk", "code_end"};
    for (const char* name : names)
        std::fprintf(out, "constexpr uint32_t %s = 0x%04X;  // code segment offset\n", name, elf.symbol(name));
    // The data offsets that follow count from this paragraph: the load-image offset is
    // data_paragraph * 16 plus the offset.
    std::fprintf(out, "constexpr uint32_t data_paragraph = 0x%04X;  // data segment, in paragraphs from the load image\n",
                 elf.symbol("DATA_PARA"));
    std::fprintf(out, "constexpr uint32_t data_end = 0x%04X;  // data segment offsets\n", elf.symbol("data_end"));
    std::fprintf(out, "constexpr uint32_t bss_start = 0x%04X;\n", elf.symbol("bss_start"));
    std::fprintf(out, "constexpr uint32_t bss_end = 0x%04X;\n", elf.symbol("bss_end"));
    std::fprintf(out, "constexpr uint32_t load_bytes = %zu;\n", image.load_bytes);
    std::fprintf(out, "constexpr uint32_t extra_bytes = %zu;\n", image.extra_bytes);
    std::fprintf(out, "constexpr uint32_t relocation_count = %zu;\n", image.relocations.size());
    std::fprintf(out, "\n}  // namespace lightbar::image_layout\n");
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: make_image LINKED.elf OUT.exe [LAYOUT.h]\n");
        return 2;
    }
    try {
        ElfFile elf(argv[1]);
        Image image = build(elf);
        // Runs before the output is opened, so an image that fails is never written.
        check(image, elf);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.file.data()), static_cast<std::streamsize>(image.file.size()));
        // Flushing brings a write error to light now, while it can still be reported; a failed
        // open shows up here as well.
        if (!out.flush())
            fail(std::string("cannot write ") + argv[2]);
        if (argc == 4)
            write_layout(argv[3], image, elf);
        const size_t loaded = image.load_bytes + image.extra_bytes;
        std::printf("make_image: %s: %zu bytes on disk (budget %zu), %zu bytes loaded (budget %zu), %zu relocations\n",
                    argv[2], image.file.size(), FILE_BUDGET, loaded, LOADED_BUDGET, image.relocations.size());
        if (image.file.size() > FILE_BUDGET || loaded > LOADED_BUDGET)
            std::printf("make_image: warning: over the size budget\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_image: %s\n", error.what());
        // Leaves no partial or stale executable after any failure, even one in writing the layout.
        // The stream was already closed when the exception left the try block.
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
