// The host's formatting and number services on arbitrary input: a format
// with arbitrary conversions, arguments drawn from the input until it runs
// out, and arbitrary text for the number reader.
//
// Checked: the result equals a plain re-reading of the format (so no
// conversion reads past the format's end or takes more arguments than it
// has), text from "%s" is copied unchanged and never taken as a format, and
// parse_int agrees with arithmetic on wide integers taken to 16 bits.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/host_services.h"
#include "platform/scripted_keys.h"
#include "platform/text_format.h"

namespace {

// Arguments taken from the rest of the input: two bytes for a number, a
// length byte and that many bytes for a text; 0 and "" once it is used up.
class InputArguments : public lightbar::FormatArguments {
public:
    explicit InputArguments(std::string_view pool) : pool_(pool) {}
    int16_t next_int() override
    {
        ++ints_;
        uint16_t value = take(1)[0] & 0xFF;
        value = static_cast<uint16_t>(value | (static_cast<uint8_t>(take(1)[0]) << 8));
        return static_cast<int16_t>(value);
    }
    std::string next_text() override
    {
        ++texts_;
        size_t length = static_cast<uint8_t>(take(1)[0]);
        std::string text;
        for (size_t i = 0; i < length && !pool_.empty(); ++i)
            text += take(1)[0];
        return text;
    }
    int ints() const { return ints_; }
    int texts() const { return texts_; }

private:
    std::string_view take(size_t n)
    {
        static const char zero[1] = {0};
        if (pool_.size() < n)
            return std::string_view(zero, 1);
        std::string_view out = pool_.substr(0, n);
        pool_.remove_prefix(n);
        return out;
    }
    std::string_view pool_;
    int ints_ = 0;
    int texts_ = 0;
};

std::string reference_format(std::string_view format, lightbar::FormatArguments& arguments, int& conversions)
{
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char c = format[i + 1];
            if (c == 's' || c == 'd' || c == 'c' || c == '%') {
                if (c == 's') out += arguments.next_text();
                if (c == 'd') out += std::to_string(static_cast<int>(arguments.next_int()));
                if (c == 'c') out += static_cast<char>(static_cast<uint16_t>(arguments.next_int()) & 0xFF);
                if (c == '%') out += '%';
                if (c != '%') ++conversions;
                i += 2;
                continue;
            }
        }
        out += format[i++];
    }
    return out;
}

int16_t reference_parse_int(std::string_view text)
{
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return 0;
    long long sign = 1;
    if (text[i] == '+' || text[i] == '-')
        sign = text[i++] == '-' ? -1 : 1;
    unsigned long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        value = (value * 10 + static_cast<unsigned>(text[i++] - '0')) % 65536;
    long long wrapped = static_cast<long long>((sign * static_cast<long long>(value)) & 0xFFFF);
    return static_cast<int16_t>(wrapped >= 32768 ? wrapped - 65536 : wrapped);
}

class NoKeys : public lightbar::KeySource {
public:
    lightbar::Poll poll() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t split = size == 0 ? 0 : static_cast<uint8_t>(input[0]) % size;
    std::string_view format = input.substr(std::min<size_t>(1, size), split);
    std::string_view pool = input.substr(std::min(size, 1 + split));

    // The format engine against the re-reading, with the same arguments.
    InputArguments arguments(pool), again(pool);
    std::string got = lightbar::format_text(format, arguments);
    int conversions = 0;
    std::string want = reference_format(format, again, conversions);
    FUZZ_EXPECT(got == want);
    FUZZ_EXPECT(arguments.ints() + arguments.texts() == conversions);
    FUZZ_EXPECT(arguments.ints() == again.ints() && arguments.texts() == again.texts());

    // The same through the host's print and format services: print sends the
    // formatted bytes unchanged, format returns them.
    lightbar::fuzz::TailOutput output;
    NoKeys keys;
    lightbar::HostServices host(output, keys);
    std::vector<lightbar::ServiceCall> calls;
    host.record_calls(&calls);
    InputArguments for_print(pool), for_format(pool);
    host.print(format, for_print);
    FUZZ_EXPECT(output.written() == want.size());
    FUZZ_EXPECT(host.format(format, for_format) == want);
    // Each call recorded as what it was, with the bytes it made.
    FUZZ_EXPECT(calls.size() == 2);
    FUZZ_EXPECT(calls.size() < 1 || calls[0] == lightbar::ServiceCall::of(lightbar::ServiceKind::print, want));
    FUZZ_EXPECT(calls.size() < 2 || calls[1] == lightbar::ServiceCall::of(lightbar::ServiceKind::format, want));

    // "%s" copies its text as it stands: a format in it is never read.
    InputArguments text_only(input);
    std::string text = text_only.next_text();
    struct One : lightbar::FormatArguments {
        std::string text;
        int16_t next_int() override { return 0; }
        std::string next_text() override { return text; }
    } one;
    one.text = text;
    FUZZ_EXPECT(lightbar::format_text("%s", one) == text);

    // The number reader on the whole input, and on what the host reader
    // would hand it (at most 5 characters, cut at a zero byte).
    FUZZ_EXPECT(lightbar::parse_int(input) == reference_parse_int(input));
    std::string value(input.substr(0, 5));
    value = value.substr(0, value.find('\0'));
    FUZZ_EXPECT(host.parse_int(value) == reference_parse_int(value));
    return 0;
}
