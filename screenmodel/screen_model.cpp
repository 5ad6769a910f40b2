#include "screenmodel/screen_model.h"

#include <algorithm>
#include <vector>

#include "screen/colour_order.h"
#include "terminal/charset.h"

namespace lightbar::screenmodel {
using terminal::append_utf8;
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// ECMA-48 counts red as 1 and blue as 4, the PC red as 4 and blue as 1, so a digit must be
// converted before it is stored in a cell.
constexpr uint8_t pc_from_digit(int digit) { return static_cast<uint8_t>(exchange_colour_order(digit)); }

// Lives as long as the program, so that cell() can return a reference to it for a position outside
// the grid.
const Cell BLANK{};

}  // namespace

const Cell& ScreenModel::cell(int column, int row) const
{
    if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS)
        return BLANK;
    return cells_[row - 1][column - 1];
}

std::string ScreenModel::text(int column, int row, int count) const
{
    std::string out;
    // Columns past the grid read as blanks: four characters from column 79 give two cells and two
    // spaces.
    for (int c = column; c < column + count; ++c)
        append_utf8(out, cell(c, row).character);
    return out;
}

void ScreenModel::feed(std::string_view bytes) { parser_.feed(bytes, *this); }

void ScreenModel::text(unsigned char byte)
{
    // A sequence that is not well-formed (overlong, a surrogate) keeps its
    // value in the cell; the picture shows it as XML allows.
    utf8_.feed(byte, [this](char32_t c, bool) { put(c == INVALID_UTF8 ? REPLACEMENT : c); });
}

void ScreenModel::end_character()
{
    if (utf8_.pending()) {
        utf8_.reset();
        put(REPLACEMENT);
    }
}

void ScreenModel::put(char32_t character)
{
    if (!cursor_.start_character(SCREEN_ROWS))
        scroll();
    Cell& target = cells_[cursor_.row - 1][cursor_.column - 1];
    target.character = character;
    target.foreground = static_cast<uint8_t>(
        (foreground_digit_ < 0 ? DEFAULT_FOREGROUND : pc_from_digit(foreground_digit_)) | (bold_ ? 8 : 0));
    target.background = background_digit_ < 0 ? DEFAULT_BACKGROUND : pc_from_digit(background_digit_);
    target.written = true;
    cursor_.end_character();
}

void ScreenModel::scroll()
{
    std::rotate(cells_.begin(), cells_.begin() + 1, cells_.end());
    cells_.back().fill(Cell{});
}

void ScreenModel::control(unsigned char byte)
{
    end_character();
    // Bell, NUL and the other controls show nothing.
    if (!cursor_.control(byte, SCREEN_ROWS))
        scroll();
}

namespace {

// The numbers of one sequence: in place for the few that every sequence a
// menu sends has, on the heap only past them.
class Parameters {
public:
    void push_back(int n)
    {
        if (count_ < IN_PLACE)
            in_place_[count_] = n;
        else
            more_.push_back(n);
        ++count_;
    }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The index is not checked, so callers compare with size() first; index 16 is the first
    // element of more_.
    int operator[](size_t i) const { return i < IN_PLACE ? in_place_[i] : more_[i - IN_PLACE]; }

    template <class Each>
    void for_each(Each each) const
    {
        for (size_t i = 0; i < count_; ++i)
            each((*this)[i]);
    }

private:
    static constexpr size_t IN_PLACE = 16;
    int in_place_[IN_PLACE] = {};
    std::vector<int> more_;
    size_t count_ = 0;
};

}  // namespace

void ScreenModel::csi(const OutputSequence& sequence)
{
    end_character();
    // Only digits and ';' belong to the sequences the model draws; anything
    // else ('?', '-', an intermediate) makes a sequence that is skipped
    // whole, as terminals skip it.
    if (!sequence.in_order || !sequence.intermediates.empty())
        return;
    const char final_byte = sequence.final_byte;
    Parameters numbers;
    int value = -1;  // -1: the parameter was left out
    for (char c : sequence.parameters) {
        if (c == ';') {
            numbers.push_back(value);
            value = -1;
        } else if (c < '0' || c > '9') {
            return;
        } else {
            value = std::min(100000, (value < 0 ? 0 : value * 10) + (c - '0'));
        }
    }
    numbers.push_back(value);
    auto number = [&](size_t index, int omitted) {
        int n = index < numbers.size() ? numbers[index] : -1;
        return n <= 0 ? omitted : n;
    };

    if (cursor_.move(final_byte, number(0, 1), number(1, 1), SCREEN_ROWS))
        return;
    switch (final_byte) {
    case 'J':
    case 'K': {
        // Erase in display (J) or line (K): 0 from the cursor on, 1 up to
        // the cursor, 2 all; erased cells take the current background.
        int mode = std::max(0, numbers.empty() ? 0 : numbers[0]);
        int here = (cursor_.row - 1) * SCREEN_COLUMNS + (cursor_.column - 1);
        int from = final_byte == 'J' ? 0 : (cursor_.row - 1) * SCREEN_COLUMNS;
        int to = final_byte == 'J' ? SCREEN_ROWS * SCREEN_COLUMNS : cursor_.row * SCREEN_COLUMNS;
        if (mode == 0)
            from = here;
        else if (mode == 1)
            to = here + 1;
        else if (mode != 2)
            break;
        Cell blank;
        blank.background = background_digit_ < 0 ? DEFAULT_BACKGROUND : pc_from_digit(background_digit_);
        for (int i = from; i < to; ++i)
            cells_[static_cast<size_t>(i / SCREEN_COLUMNS)][static_cast<size_t>(i % SCREEN_COLUMNS)] = blank;
        cursor_.wrap_pending = false;
        break;
    }
    case 'm':
        numbers.for_each([&](int n) {
            if (n <= 0) {
                foreground_digit_ = background_digit_ = -1;
                bold_ = false;
            } else if (n == 1) {
                bold_ = true;
            } else if (n == 22) {
                bold_ = false;
            } else if (n >= 30 && n <= 37) {
                foreground_digit_ = n - 30;
            } else if (n == 39) {
                foreground_digit_ = -1;
            } else if (n >= 40 && n <= 47) {
                background_digit_ = n - 40;
            } else if (n == 49) {
                background_digit_ = -1;
            }
        });
        break;
    default:
        break;  // drawn as nothing, as terminals skip a sequence they do not know
    }
}

}  // namespace lightbar::screenmodel
