// Text tables for the terminal: columns padded to their widest cell.
#ifndef ZAVRUN_TEXTTABLE_H
#define ZAVRUN_TEXTTABLE_H

#include <string>
#include <vector>

namespace zavrun {

// `header` and `rows` as lines, each cell left-aligned in a column as wide
// as its widest cell (counted in characters), two spaces apart, each line
// indented by `indent` and ended by a newline.
std::string textTable(const std::vector<std::string> &header, const std::vector<std::vector<std::string>> &rows,
                      const std::string &indent = "");

}  // namespace zavrun

#endif
