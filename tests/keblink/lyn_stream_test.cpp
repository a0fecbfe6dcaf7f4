// The device's message stream: frames survive any cutting of the stream,
// hold no 0 byte, and a reader falls into step at the next 0 byte after
// whatever is no frame, saying what was wrong.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lyn_stream.h"

namespace {

using keblink::Frame;
using keblink::FrameReader;

// Feeds bytes in pieces of at most piece bytes and collects every item.
std::vector<FrameReader::Item> readAll(const std::string &bytes, size_t piece = SIZE_MAX)
{
    FrameReader r;
    std::vector<FrameReader::Item> items;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        r.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        FrameReader::Item item;
        while (r.next(&item)) items.push_back(item);
    }
    return items;
}

struct RoundTrip {
    const char *name;
    Frame frame;
};

[[maybe_unused]] void PrintTo(const RoundTrip &c, std::ostream *os)
{
    *os << c.name;
}

std::string nonZero(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(1 + i % 255);
    return s;
}

// Bodies at the encoding's block edges (254 bytes without a 0 fill a block).
const RoundTrip roundTrips[] = {
    {"empty_body", {keblink::kKindMessage, 5, ""}},
    {"one_zero_byte", {keblink::kKindMessage, 1, std::string(1, '\0')}},
    {"all_zero_body", {keblink::kKindMessage, 0, std::string(4096, '\0')}},
    {"block_of_247_after_the_head", {keblink::kKindMessage, 0x01010101, nonZero(247)}},
    {"block_of_248_after_the_head", {keblink::kKindMessage, 0x01010101, nonZero(248)}},
    {"largest_body_without_zeros", {keblink::kKindMessage, -1, nonZero(4096)}},
    {"notice", {keblink::kKindNotice, 0, "lyn0: a frame was dropped"}},
    {"negative_type", {keblink::kKindMessage, INT32_MIN, "min"}},
};

class FrameRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(FrameRoundTrip, ComesOutAsItWentInHoweverTheStreamIsCut)
{
    std::string enc = keblink::encodeFrame(GetParam().frame);
    EXPECT_EQ(enc.find('\0'), enc.size() - 1) << "a 0 byte inside the frame";
    EXPECT_LE(enc.size(), keblink::kMaxFrameBytes);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{500}, enc.size()}) {
        std::vector<FrameReader::Item> items = readAll(enc, piece);
        ASSERT_EQ(items.size(), 1u) << "pieces of " << piece;
        EXPECT_TRUE(items[0].ok) << items[0].why;
        EXPECT_EQ(items[0].frame, GetParam().frame) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameRoundTrip, testing::ValuesIn(roundTrips),
                         [](const testing::TestParamInfo<RoundTrip> &i) { return i.param.name; });

// The wire form of a small message, as the README shows it.
TEST(FrameEncoding, AMessageOfType1Hello)
{
    EXPECT_EQ(keblink::encodeFrame({keblink::kKindMessage, 1, "hello"}),
              std::string("\x03M\x01\x01\x01\x02\x05\x06hello\x00", 14));
}

// The largest frame: every body byte non-zero costs the most blocks.
TEST(FrameEncoding, TheLargestFrameFillsTheLargestSizeExactly)
{
    Frame f{keblink::kKindMessage, 0x01010101, nonZero(keblink::kMaxBody)};
    std::string enc = keblink::encodeFrame(f);
    EXPECT_EQ(enc.size(), keblink::kMaxFrameBytes);
}

struct BadFrame {
    const char *name;
    std::string bytes;  // with its 0 byte
    std::string why;
};

[[maybe_unused]] void PrintTo(const BadFrame &c, std::ostream *os)
{
    *os << c.name;
}

// A raw (decoded) frame, which may break the frame's rules, encoded by
// hand (COBS blocks of at most 254 bytes) with its 0 byte.
std::string encodeRaw(const std::string &raw)
{
    std::string out;
    std::string block;
    auto put = [&] {
        out.push_back(static_cast<char>(block.size() + 1));
        out += block;
        block.clear();
    };
    for (char c : raw) {
        if (c == '\0') {
            put();
            continue;
        }
        block.push_back(c);
        if (block.size() == 254) {
            put();
        }
    }
    put();
    return out + std::string(1, '\0');
}

std::string head(int32_t type, uint16_t length)
{
    std::string h = "M";
    for (int i = 0; i < 4; i++) h.push_back(static_cast<char>((static_cast<uint32_t>(type) >> (8 * i)) & 0xFF));
    h.push_back(static_cast<char>(length & 0xFF));
    h.push_back(static_cast<char>(length >> 8));
    return h;
}

const BadFrame badFrames[] = {
    {"shorter_than_a_head", encodeRaw("M\x01\x02"), "3 bytes, less than a frame's 7-byte head"},
    {"length_above_4096", encodeRaw(head(1, 4097) + "x"),
     "the length field says 4097 bytes, more than the largest message's 4096"},
    {"length_says_more_than_came", encodeRaw(head(1, 10) + "short"), "the length field says 10 bytes but 5 came"},
    {"length_says_less_than_came", encodeRaw(head(1, 2) + "long"), "the length field says 2 bytes but 4 came"},
    {"block_runs_past_the_end", std::string("\x09M\x01\x01\x01\x00", 6),
     "its encoding is broken (a block runs past the frame's end)"},
    {"longer_than_any_frame", std::string(keblink::kMaxFrameBytes, 'x') + std::string(1, '\0'),
     "4121 bytes, longer than the largest message's frame (4120)"},
};

class FrameReaderBad : public testing::TestWithParam<BadFrame> {};

TEST_P(FrameReaderBad, IsRefusedWithItsReasonAndTheNextFrameIsRead)
{
    Frame next{keblink::kKindMessage, 42, "next"};
    std::vector<FrameReader::Item> items = readAll(GetParam().bytes + keblink::encodeFrame(next), 500);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].ok);
    EXPECT_EQ(items[0].why, GetParam().why);
    EXPECT_EQ(items[0].bytes, GetParam().bytes.size() - 1);
    EXPECT_TRUE(items[1].ok);
    EXPECT_EQ(items[1].frame, next);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameReaderBad, testing::ValuesIn(badFrames),
                         [](const testing::TestParamInfo<BadFrame> &i) { return i.param.name; });

// A piece of a frame left by an earlier writer ends at the first 0 byte of
// the next one, which starts with a 0 byte; empty frames are no items.
TEST(FrameReader, ALeftPieceEndsAtTheNextWritersFirstZeroByte)
{
    Frame left{keblink::kKindMessage, 1, std::string(300, 'a')};
    Frame mine{keblink::kKindMessage, 2, "mine"};
    std::string piece = keblink::encodeFrame(left).substr(0, 100);
    std::vector<FrameReader::Item> items = readAll(piece + std::string(3, '\0') + keblink::encodeFrame(mine));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].ok);
    EXPECT_EQ(items[0].bytes, 100u);
    EXPECT_EQ(items[1].frame, mine);
}

TEST(FrameReader, KnowsTheBytesOfAFrameNotYetEndedAndCanForgetThem)
{
    FrameReader r;
    std::string enc = keblink::encodeFrame({keblink::kKindMessage, 1, "partial"});
    r.feed(enc.data(), 5);
    EXPECT_EQ(r.partialBytes(), 5u);
    EXPECT_FALSE(r.hasItem());
    r.clearPartial();
    EXPECT_EQ(r.partialBytes(), 0u);
    r.feed(enc.data(), enc.size());
    FrameReader::Item item;
    ASSERT_TRUE(r.next(&item));
    EXPECT_TRUE(item.ok);
    EXPECT_EQ(item.frame.body, "partial");
}

}  // namespace
