// The product list's reader; see product_list.h.
#include "product_list.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace zavlist {

namespace {

// The words of a line before any '#'.
std::vector<std::string> words(const std::string &line)
{
    // Without a '#', find gives npos and substr keeps the whole line. A '#' inside a word cuts it
    // too: "adc#1 hv" yields just "adc".
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool isIdentifier(const std::string &s)
{
    // The empty test comes first because s[0] is read next; the casts keep a negative char out of
    // the ctype calls, where it would be undefined.
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string familyNames()
{
    std::string names;
    for (const std::string &f : families()) names += (names.empty() ? "" : ", ") + f;
    return names;
}

}  // namespace

// Built on first use and kept for the whole run, so callers may hold the reference.
const std::vector<std::string> &families()
{
    static const std::vector<std::string> names = {"framework", "atwd", "fadc", "disc", "hv", "flasher", "lc"};
    return names;
}

// Stops at the first bad line, leaving the rows read before it in `rows`; `error` is written only
// on failure. Input with no entries succeeds with no rows.
bool readProductList(std::istream &in, const std::string &path, std::vector<Row> *rows, std::string *error)
{
    rows->clear();
    std::set<std::string> seen;
    std::string line;
    // Blank and comment lines count too, so lineNo matches what an editor shows.
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        std::string where = path + ":" + std::to_string(lineNo) + ": ";
        // The size test must come first, as it guards w[2] here and w[0] and w[1] below.
        if (w.size() != 3 || (w[2] != "board" && w[2] != "host")) {
            *error = where + "expected '<test> <family> board|host'";
            return false;
        }
        if (!isIdentifier(w[0])) {
            *error = where + "test name '" + w[0] + "' is not an identifier";
            return false;
        }
        const std::vector<std::string> &known = families();
        if (std::find(known.begin(), known.end(), w[1]) == known.end()) {
            *error = where + "unknown family '" + w[1] + "' (families: " + familyNames() + ")";
            return false;
        }
        // Keyed on the name alone, so a repeat under another family or target is refused as well.
        if (!seen.insert(w[0]).second) {
            *error = where + "test '" + w[0] + "' listed twice";
            return false;
        }
        rows->push_back(Row{w[0], w[1], w[2] == "board", lineNo});
    }
    return true;
}

bool readProductList(const std::string &path, std::vector<Row> *rows, std::string *error)
{
    std::ifstream in(path);
    // Returns before the stream overload clears `rows`, so earlier contents stay.
    if (!in) {
        *error = path + ": cannot open";
        return false;
    }
    return readProductList(in, path, rows, error);
}

}  // namespace zavlist
