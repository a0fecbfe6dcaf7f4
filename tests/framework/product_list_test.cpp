// The product list's reader: rows with their family, and one clear refusal
// naming file and line for every malformed row.
#include "product_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Feeds small product lists to the reader and checks the rows or the exact error text it gives
// back. Most tests go through an in-memory stream, with the outcome, rows and message gathered in
// one value; the last one uses the overload that opens a path.
struct Read {
    bool ok;
    std::vector<zavlist::Row> rows;
    std::string error;
};

// The name "p.list" is only a label for the error messages; no such file is opened.
Read readText(const std::string &text)
{
    std::istringstream in(text);
    Read r;
    r.ok = zavlist::readProductList(in, "p.list", &r.rows, &r.error);
    return r;
}

TEST(ProductList, RowsKeepOrderFamilyAndLine)
{
    Read r = readText("# header\n\nZavSample framework host\n  wave_floor  atwd  board  # a comment\n");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0].test, "ZavSample");
    EXPECT_EQ(r.rows[0].family, "framework");
    EXPECT_FALSE(r.rows[0].drivesBoard);
    EXPECT_EQ(r.rows[0].line, 3);
    EXPECT_EQ(r.rows[1].test, "wave_floor");
    EXPECT_EQ(r.rows[1].family, "atwd");
    EXPECT_TRUE(r.rows[1].drivesBoard);
    EXPECT_EQ(r.rows[1].line, 4);
}

TEST(ProductList, EveryFamilyIsAccepted)
{
    std::string text;
    // Builds one row per family, such as "t_atwd atwd board", with distinct test names because a
    // repeated name is refused.
    for (const std::string &f : zavlist::families()) text += "t_" + f + " " + f + " board\n";
    Read r = readText(text);
    ASSERT_TRUE(r.ok) << r.error;
    // Fixes the number of families, so adding one means changing this count too.
    EXPECT_EQ(r.rows.size(), 7u);
}

TEST(ProductList, MalformedRowsAreRefusedWithFileAndLine)
{
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"a atwd board\nwave_floor board\n", "p.list:2: expected '<test> <family> board|host'"},
        {"wave_floor atwd\n", "p.list:1: expected '<test> <family> board|host'"},
        {"wave_floor atwd board extra\n", "p.list:1: expected '<test> <family> board|host'"},
        {"wave_floor atwd host_or_board\n", "p.list:1: expected '<test> <family> board|host'"},
        {"\n\nwave_floor ATWD board\n",
         "p.list:3: unknown family 'ATWD' (families: framework, atwd, fadc, disc, hv, flasher, lc)"},
        {"9lives atwd board\n", "p.list:1: test name '9lives' is not an identifier"},
        {"wave-floor atwd board\n", "p.list:1: test name 'wave-floor' is not an identifier"},
        {"wave_floor atwd board\nwave_floor atwd board\n", "p.list:2: test 'wave_floor' listed twice"},
    };
    for (const Case &c : cases) {
        Read r = readText(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

TEST(ProductList, UnreadableFileIsNamed)
{
    std::vector<zavlist::Row> rows;
    std::string error;
    EXPECT_FALSE(zavlist::readProductList("/nonexistent/p.list", &rows, &error));
    // No line number here, since nothing was read.
    EXPECT_EQ(error, "/nonexistent/p.list: cannot open");
}

}  // namespace
