/*
 * Works out where each item text lands on the modelled screen and reports the items that leave it,
 * that sit on its last row, or that cover another menu's items. The walk over the menus sorts each
 * drawn item by its position. Findings about the screen's edges are made as each menu ends, while
 * overlaps wait until the items of all menus are known. The grouping relies on items being
 * gathered in ascending order of menu and then item, so that neighbouring names and rows can be
 * joined into runs.
 */
#include <algorithm>
#include <cstring>
#include <map>

#include "menutools/check_findings.h"
#include "menutools/check_wording.h"
#include "menutools/key_names.h"
#include "screenmodel/screen_model.h"
#include "screenmodel/text_width.h"

namespace lightbar::menutools {
namespace {

using screenmodel::SCREEN_COLUMNS;
using screenmodel::SCREEN_ROWS;

// The rows of most terminals, one fewer than the screen the menus are laid
// out on.
constexpr int COMMON_TERMINAL_ROWS = 24;

// Keeps references only, so the file, the screen and the findings must outlive it.
class Positions {
public:
    Positions(const ConfigFile& file, const FirstScreen& screen, Findings& findings)
        : file_(file), screen_(screen), findings_(findings)
    {
    }

    // Rows and columns count from 1, and first and last are both covered by the text. The line is
    // 0 when the file lacks the item's key.
    struct Placed {
        int menu, item, row, first, last, line;
    };

    // The order of the values is also the order of the findings for one menu, because they are the
    // keys of a sorted map.
    enum class OffScreen { no, above, below, left, right };

    // Items that leave the 80 x 25 screen or overlap another.  The items of
    // one menu off the screen for one cause are one finding, and so are the
    // items of one menu drawn over those of another.
    void positions()
    {
        // The list placed grows over all menus for the overlap search; past_common_terminal holds
        // one menu's items at a time.
        std::vector<Placed> placed, past_common_terminal;
        const MenuTable& table = screen_.table;
        for (int m = 1; m <= screen_.selection.menu_count; ++m) {
            // Fresh for each menu, so that a group never mixes menus: names_and_rows() takes the
            // menu and the column from the first item alone.
            std::map<OffScreen, std::vector<Placed>> off;
            for (int j = 1; j <= table.item_count[m]; ++j) {
                // The columns the terminal gives the text as the plug-in stored it.
                int width = static_cast<int>(screenmodel::text_columns(table.item_text[m][j]));
                // Going on with a width of 0 would also give a last column left of the first.
                if (width == 0)
                    continue;  // draws nothing anywhere
                // With row_base 1, column 70 and a text 12 columns wide, item 3 lies on row 4,
                // columns 70 to 81, which is past column 80.
                Placed item{m, j, table.row_base[m] + j, table.column[m], table.column[m] + width - 1, 0};
                item.line = line_of(item_name(m, j));
                OffScreen cause = off_screen(item);
                if (cause == OffScreen::no)
                    placed.push_back(item);
                else
                    off[cause].push_back(item);
                // Such an item is on the modelled screen, so it is in placed as well and still
                // takes part in the overlap search.
                if (cause == OffScreen::no && item.row > COMMON_TERMINAL_ROWS)
                    past_common_terminal.push_back(item);
            }
            for (const auto& [cause, items] : off)
                off_the_screen(cause, items);
            if (!past_common_terminal.empty())
                below_common_terminal(past_common_terminal);
            past_common_terminal.clear();
        }
        std::map<std::pair<int, int>, std::vector<std::pair<Placed, Placed>>> overlaps;  // by (menu over, menu under)
        // The later item, q, is the one drawn on top. Items of one menu each have a row of their
        // own, so a pair that meets is from two different menus.
        for (size_t b = 1; b < placed.size(); ++b) {
            for (size_t a = 0; a < b; ++a) {
                const Placed& p = placed[a];
                const Placed& q = placed[b];
                // Both ends count: columns 10 to 20 meet 20 to 25 in column 20, while 10 to 19 and
                // 20 to 25 do not meet.
                if (p.row == q.row && q.last >= p.first && p.last >= q.first)
                    overlaps[{q.menu, p.menu}].push_back({q, p});
            }
        }
        for (const auto& [menus, pairs] : overlaps)
            overlapping(pairs);
    }

    // Gives one cause per item, rows before columns: a text above row 1 that also runs past the
    // right edge counts as above, and is reported once.
    OffScreen off_screen(const Placed& item)
    {
        if (item.row < 1)
            return OffScreen::above;
        if (item.row > SCREEN_ROWS)
            return OffScreen::below;
        if (item.first < 1)
            return OffScreen::left;
        if (item.last > SCREEN_COLUMNS)
            return OffScreen::right;
        return OffScreen::no;
    }

    std::string span(const Placed& x)
    {
        return "row " + std::to_string(x.row) + ", columns " + std::to_string(x.first) + " to " + std::to_string(x.last);
    }

    // "menu1_A to menu1_C, menu1_E (rows 2 to 4, 6, from column 70)".
    std::string names_and_rows(const std::vector<Placed>& items)
    {
        // Needs at least one item, all of one menu and in ascending order, as runs() joins only
        // neighbours that rise by 1. The first item's column serves for all, since a menu has a
        // single column.
        std::vector<int> numbers, rows;
        for (const Placed& item : items) {
            numbers.push_back(item.item);
            rows.push_back(item.row);
        }
        int menu = items.front().menu;
        return runs(numbers, [menu](int j) { return item_name(menu, j); }) + " (rows " +
               runs(rows, [](int row) { return std::to_string(row); }) + ", from column " +
               std::to_string(items.front().first) + ")";
    }

    void off_the_screen(OffScreen cause, const std::vector<Placed>& items)
    {
        // The list is not empty, because a cause enters the map only together with an item. The
        // finding goes on the line of the first item.
        const Placed& first = items.front();
        bool one = items.size() == 1;
        std::string off = " the " + screen_size() + " screen: ";
        std::string where = one ? item_name(first.menu, first.item) + " (" + span(first) + ") is off" + off
                                : names_and_rows(items) + " are off" + off;
        switch (cause) {
        case OffScreen::above:
            fail(first.line, where + (one ? "row " + std::to_string(first.row) + " is" : "they are") + " above row 1");
            break;
        case OffScreen::below:
            fail(first.line, where + (one ? "row " + std::to_string(first.row) + " is" : "they are") + " below row " +
                                 std::to_string(SCREEN_ROWS));
            break;
        // No wording for several items is needed: the column belongs to the menu, so it is the
        // same for one item or many.
        case OffScreen::left:
            fail(first.line, where + "column " + std::to_string(first.first) + " is left of column 1");
            break;
        case OffScreen::right:
            fail(first.line, where + (one ? "it runs" : "they run") + " past column " + std::to_string(SCREEN_COLUMNS));
            break;
        case OffScreen::no:
            break;
        }
    }

    // Items on the screen's last row, which a terminal of the common size
    // does not have: `run` refuses such a terminal unless told to draw anyway.
    void below_common_terminal(const std::vector<Placed>& items)
    {
        const Placed& first = items.front();
        std::string size = std::to_string(SCREEN_COLUMNS) + "x" + std::to_string(COMMON_TERMINAL_ROWS);
        std::string where = items.size() == 1 ? item_name(first.menu, first.item) + " (" + span(first) + ") is"
                                              : names_and_rows(items) + " are";
        // A warning and not an error, because the item does fit the screen the menus are laid out
        // on.
        warn(first.line, where + " below row " + std::to_string(COMMON_TERMINAL_ROWS) + ": a terminal of " + size +
                             ", the size most have, does not show " + (items.size() == 1 ? "it" : "them"));
    }

    // The items of one menu drawn over items of another: pairs of (over, under).
    void overlapping(const std::vector<std::pair<Placed, Placed>>& pairs)
    {
        // The pairs all have the same two menus, which were their key in the map. Here q is the
        // item on top and p the one beneath.
        const auto& [q, p] = pairs.front();
        if (pairs.size() == 1) {
            fail(q.line, item_name(q.menu, q.item) + " (" + span(q) + ") overlaps " + item_name(p.menu, p.item) +
                             " (" + span(p) + ") and is drawn over it");
            return;
        }
        std::vector<Placed> over, under;
        // Pairs with the same item on top follow each other, so a look at the last one collected
        // is enough to list it once.
        for (const auto& [a, b] : pairs) {
            if (over.empty() || over.back().item != a.item)
                over.push_back(a);
            under.push_back(b);
        }
        // runs() needs ascending numbers, and unique drops only equal neighbours, so the sort has
        // to come first.
        std::sort(under.begin(), under.end(), [](const Placed& x, const Placed& y) { return x.item < y.item; });
        under.erase(std::unique(under.begin(), under.end(),
                                [](const Placed& x, const Placed& y) { return x.item == y.item; }),
                    under.end());
        fail(q.line, names_and_rows(over) + (over.size() == 1 ? " overlaps " : " overlap ") + names_and_rows(under) +
                         (over.size() == 1 ? " and is drawn over them" : " and are drawn over them"));
    }

private:
    void fail(int line, std::string message) { findings_.fail(line, std::move(message)); }
    void warn(int line, std::string message) { findings_.warn(line, std::move(message)); }
    // The qualified name is needed: inside the class a plain line_of would find this member and
    // not the function that takes a file.
    int line_of(const std::string& key) const { return menutools::line_of(file_, key); }

    const ConfigFile& file_;
    const FirstScreen& screen_;
    Findings& findings_;
};

}  // namespace

void check_positions(const ConfigFile& file, const FirstScreen& screen, Findings& findings)
{
    Positions(file, screen, findings).positions();
}

}  // namespace lightbar::menutools
