// The PC's keyboard type-ahead buffer: 15 keystrokes, first in first out;
// a keystroke that does not fit is lost without a word.
#pragma once

#include <cstdint>
#include <vector>

namespace lightbar {

class KeyboardBuffer {
public:
    static constexpr size_t CAPACITY = 15;

    // Character code in the low byte, scan code in the high byte.  False
    // when the buffer was full and the keystroke was lost.
    bool store(uint8_t character, uint8_t scan_code)
    {
        if (keys_.size() >= CAPACITY)
            return false;
        keys_.push_back(static_cast<uint16_t>(scan_code << 8 | character));
        return true;
    }

    const std::vector<uint16_t>& keys() const { return keys_; }

private:
    std::vector<uint16_t> keys_;
};

}  // namespace lightbar
