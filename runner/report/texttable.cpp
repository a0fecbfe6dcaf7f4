// Text tables; see texttable.h.
#include "texttable.h"

#include <algorithm>

namespace zavrun {

namespace {

// Characters of UTF-8 text: every byte that does not continue a character.
size_t width(const std::string &text)
{
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string textTable(const std::vector<std::string> &header, const std::vector<std::vector<std::string>> &rows,
                      const std::string &indent)
{
    // The header alone fixes the number of columns: a row's cells beyond it are neither measured
    // nor printed, and a row with fewer cells is fine.
    std::vector<size_t> widths(header.size(), 0);
    for (size_t c = 0; c < header.size(); c++) widths[c] = width(header[c]);
    for (const auto &row : rows)
        for (size_t c = 0; c < row.size() && c < widths.size(); c++) widths[c] = std::max(widths[c], width(row[c]));
    std::string out;
    auto line = [&](const std::vector<std::string> &cells) {
        std::string text = indent;
        for (size_t c = 0; c < cells.size() && c < widths.size(); c++) {
            text += cells[c];
            // The subtraction is unsigned and stays at 0 or above because the widths took in this
            // cell beforehand. In a column 6 wide, "ab" gets 6 - 2 + 2 = 6 blanks. A row's last
            // cell gets none.
            if (c + 1 < cells.size()) text += std::string(widths[c] - width(cells[c]) + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // Trailing blanks are gone by here, indent included, so a row of empty cells comes out as
        // a bare newline.
        out += text + "\n";
    };
    line(header);
    for (const auto &row : rows) line(row);
    return out;
}

}  // namespace zavrun
