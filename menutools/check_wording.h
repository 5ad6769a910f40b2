// How the check's findings name what they speak of: values, characters,
// colours and runs of numbers, in the words every finding uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lightbar::menutools {

// A key as a person calls it: "Tab", "Ctrl+A (code 1)", "byte 0xE9", "'q'".
std::string character_name(uint8_t c);

// " (light grey)" for a colour number of its table (foregrounds 0-15,
// backgrounds 0-7); "" for any other.
std::string colour_name(int colour, bool background);

// The screen's size, "80x25".
std::string screen_size();

// Ascending numbers as runs, each number named by `name`: "3 to 5, 7".
template <class Name>
std::string runs(const std::vector<int>& numbers, Name name)
{
    std::string out;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        out += (out.empty() ? "" : ", ") + name(numbers[i]) + (j > i ? " to " + name(numbers[j]) : "");
        i = j + 1;
    }
    return out;
}

}  // namespace lightbar::menutools
