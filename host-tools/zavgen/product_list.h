// The product list (private/zav-apps/product.list, minimal.list): the tests
// of a directory in directory order, one row a line,
//
//   <test>  <family>  board|host
//
// '#' starts a comment. The family names where the test's unit tests live
// (tests/<family>/) and which team's tables it joins; "board" marks a test
// that drives the board, "host" one that runs on the host alone. Read by
// zavgen, which generates the directory from it, and by the suite's
// conformance check.
#ifndef ZAV_PRODUCT_LIST_H
#define ZAV_PRODUCT_LIST_H

#include <istream>
#include <string>
#include <vector>

namespace zavlist {

struct Row {
    std::string test;
    std::string family;
    bool drivesBoard = false;
    int line = 0;  // where the row stands in its list
};

// The families a row may name.
const std::vector<std::string> &families();

// Reads the rows of the list at `path`. On the first malformed row (wrong
// shape, a test name that is no identifier, an unknown family, a test
// listed twice) or an unreadable file, returns false with one line in
// *error naming "<path>:<line>" and what is wrong.
bool readProductList(const std::string &path, std::vector<Row> *rows, std::string *error);

// The same for a list read from `in`, named `path` in errors.
bool readProductList(std::istream &in, const std::string &path, std::vector<Row> *rows, std::string *error);

}  // namespace zavlist

#endif
