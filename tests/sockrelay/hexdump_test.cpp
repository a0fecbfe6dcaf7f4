// The relay's hex dump: 75-character lines of offset, byte values and
// characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "hexdump.h"

namespace {

// Runs hexdump on bytes (count defaults to their number) and returns what it
// printed.
std::string dump(const std::string &bytes, int count)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    hexdump(out, reinterpret_cast<const unsigned char *>(bytes.data()), count);
    // open_memstream guarantees text and len only after a flush or close, so the stream is closed
    // before the string is built. The buffer is malloc memory, freed once it is copied.
    fclose(out);
    std::string s(text, len);
    free(text);
    return s;
}

std::string dump(const std::string &bytes)
{
    return dump(bytes, static_cast<int>(bytes.size()));
}

struct LayoutCase {
    const char *name;
    std::string bytes;
    std::string expected;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

// The end is left out: byte_range(0x61, 0x72) gives the 17 bytes from 'a' to 'q'. An int counter
// can reach 256, so byte_range(0, 256) holds each byte value once.
std::string byte_range(int from, int to)
{
    std::string s;
    for (int b = from; b < to; b++) s.push_back(static_cast<char>(b));
    return s;
}

// On a short last line the missing byte values are spaces but the missing characters are dots, so
// a dot stands for padding, an unprintable byte or a real dot. The last case passes its length
// because its first byte is NUL, which would end a plain C string at once.
const LayoutCase layout_cases[] = {
    {"three_bytes", "AB\n", "00000000 41 42 0a                                         AB..............\n"},
    {"full_line", byte_range(0x30, 0x40),
     "00000000 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f  0123456789:;<=>?\n"},
    {"seventeen_bytes", byte_range(0x61, 0x72),
     "00000000 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  abcdefghijklmnop\n"
     "00000010 71                                               q...............\n"},
    {"two_full_lines", byte_range(0x40, 0x60),
     "00000000 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f  @ABCDEFGHIJKLMNO\n"
     "00000010 50 51 52 53 54 55 56 57 58 59 5a 5b 5c 5d 5e 5f  PQRSTUVWXYZ[\\]^_\n"},
    {"unprintable_and_high", std::string("\x00\x1f\x20\x7e\x7f\x80\xff\x09", 8),
     "00000000 00 1f 20 7e 7f 80 ff 09                          .. ~............\n"},
};

class HexdumpLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(HexdumpLayout, PrintsTheExactLines)
{
    EXPECT_EQ(dump(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HexdumpLayout, testing::ValuesIn(layout_cases),
                         [](const testing::TestParamInfo<LayoutCase> &i) { return i.param.name; });

TEST(Hexdump, EveryLineIs75CharactersWithItsOffset)
{
    std::string bytes = byte_range(0, 256);
    for (int count = 1; count <= 256; count++) {
        std::string text = dump(bytes, count);
        // Rounds up: 16 bytes take one line, 17 take two.
        int lines = (count + 15) / 16;
        // 75 is 8 offset digits, a space, 47 for sixteen byte values with spaces between, two
        // spaces, 16 characters and the newline.
        ASSERT_EQ(text.size(), static_cast<size_t>(75 * lines)) << "count " << count;
        for (int l = 0; l < lines; l++) {
            char offset[9];
            snprintf(offset, sizeof offset, "%08x", 16 * l);
            EXPECT_EQ(text.substr(75 * l, 8), offset) << "count " << count;
            EXPECT_EQ(text[75 * l + 74], '\n') << "count " << count;
        }
    }
}

TEST(Hexdump, OffsetsBeyondOneByteAreLowercaseHex)
{
    std::string text = dump(std::string(0x1b1, 'z'));
    EXPECT_EQ(text.substr(75 * 0x1b, 75),
              "000001b0 7a                                               z...............\n");
}

TEST(Hexdump, PrintsNothingForZeroOrNegativeCounts)
{
    EXPECT_EQ(dump("abc", 0), "");
    EXPECT_EQ(dump("abc", -1), "");
    EXPECT_EQ(dump("abc", -500), "");
}

}  // namespace
