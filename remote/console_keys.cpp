#include "remote/console_keys.h"

#include <cstdlib>

namespace lightbar::remote {
namespace {

constexpr char ESC = '\x1b';
constexpr uint16_t KEY_F1 = 0x3B00, KEY_HOME = 0x4700, KEY_UP = 0x4800, KEY_LEFT = 0x4B00,
                   KEY_RIGHT = 0x4D00, KEY_END = 0x4F00, KEY_DOWN = 0x5000;

// The final letter of ESC "[" ... or ESC "O" and the key it names; the
// parameters of a CSI (modifiers such as "1;5") do not change the key.
struct FinalKey {
    char final;
    uint16_t key;
};
constexpr FinalKey FINAL_KEYS[] = {
    {'A', KEY_UP}, {'B', KEY_DOWN}, {'C', KEY_RIGHT}, {'D', KEY_LEFT},
    {'H', KEY_HOME}, {'F', KEY_END}, {'K', KEY_END}, {'P', KEY_F1},
};

// ESC "[" number "~": the editing-key numbers of the VT220 and its heirs.
struct TildeKey {
    int number;
    uint16_t key;
};
constexpr TildeKey TILDE_KEYS[] = {
    {1, KEY_HOME}, {7, KEY_HOME}, {4, KEY_END}, {8, KEY_END}, {11, KEY_F1},
};

uint16_t final_key(char final)
{
    for (const FinalKey& entry : FINAL_KEYS)
        if (entry.final == final)
            return entry.key;
    return 0;
}

uint16_t tilde_key(const std::string& parameters)
{
    int number = std::atoi(parameters.c_str());  // the digits before any ";"
    for (const TildeKey& entry : TILDE_KEYS)
        if (entry.number == number)
            return entry.key;
    return 0;
}

}  // namespace

void ConsoleKeyDecoder::feed(std::string_view bytes, std::vector<ConsoleKey>& keys)
{
    held_.append(bytes);
    while (!held_.empty() && decode_one(keys)) {
    }
}

void ConsoleKeyDecoder::give_up(std::vector<ConsoleKey>& keys)
{
    for (char c : held_)
        keys.push_back({0, c});
    held_.clear();
}

bool ConsoleKeyDecoder::decode_one(std::vector<ConsoleKey>& keys)
{
    if (held_[0] != ESC) {
        keys.push_back({0, held_[0]});
        held_.erase(0, 1);
        return true;
    }
    if (held_.size() < 2)
        return false;
    char introducer = held_[1];
    if (introducer == 'O') {  // SS3: one final character
        if (held_.size() < 3)
            return false;
        uint16_t key = final_key(held_[2]);
        if (key != 0)
            keys.push_back({key, 0});
        held_.erase(0, 3);  // a complete sequence of another key is consumed whole
        return true;
    }
    if (introducer != '[') {  // ESC and a character: both plain
        keys.push_back({0, ESC});
        held_.erase(0, 1);
        return true;
    }
    // CSI: parameter and intermediate bytes, then a final byte 0x40-0x7E.
    size_t end = 2;
    while (end < held_.size() && (held_[end] < 0x40 || held_[end] > 0x7E)) {
        if (held_[end] < 0x20) {  // not a sequence after all
            keys.push_back({0, ESC});
            held_.erase(0, 1);
            return true;
        }
        ++end;
    }
    if (end == held_.size())
        return false;
    std::string parameters = held_.substr(2, end - 2);
    char final = held_[end];
    uint16_t key = final == '~' ? tilde_key(parameters) : final_key(final);
    if (key != 0)
        keys.push_back({key, 0});
    held_.erase(0, end + 1);
    return true;
}

}  // namespace lightbar::remote
