// linkframe: the header word's fields and kinds, the packet's data, and the
// readout driver's tables through their lookups.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "c_caller.h"
#include "linkframe.h"

namespace {

// A packet buffer with its header word at an odd address, so that a
// reader or writer that assumes alignment shows up under the sanitizers.
struct Packet {
    unsigned char raw[16] = {};
    // The pointer member makes the struct pointer-aligned and raw sits at its start, which is what
    // makes raw + 1 odd. A copied Packet would still point into the source's raw, so build each
    // one in place.
    unsigned char *pkt = raw + 1;

    explicit Packet(uint32_t word = 0) { set(word); }
    // Stores the low byte first by shifting, so the bytes are the same on any host and do not
    // depend on the library under test.
    void set(uint32_t word)
    {
        pkt[0] = static_cast<unsigned char>(word);
        pkt[1] = static_cast<unsigned char>(word >> 8);
        pkt[2] = static_cast<unsigned char>(word >> 16);
        pkt[3] = static_cast<unsigned char>(word >> 24);
    }
    uint32_t word() const
    {
        // Each byte is widened to uint32_t before its shift; otherwise it would promote to int,
        // and a top byte of 0x80 or more would be shifted into the sign bit.
        return static_cast<uint32_t>(pkt[0]) | static_cast<uint32_t>(pkt[1]) << 8 |
               static_cast<uint32_t>(pkt[2]) << 16 | static_cast<uint32_t>(pkt[3]) << 24;
    }
};

// ---- Header fields ----

TEST(Header, SequenceKeepsItsLow16BitsAndLeavesLengthAndFlags)
{
    Packet p(0x0000'5ABC);  // flags 5, length 0xABC
    linkframe_setSeq(p.pkt, 0x12345);
    EXPECT_EQ(linkframe_seqn(p.pkt), 0x2345u);
    EXPECT_EQ(linkframe_len(p.pkt), 0xABCu);
    EXPECT_EQ(linkframe_flags(p.pkt), 5u);
    EXPECT_EQ(p.word(), 0x2345'5ABCu);
}

TEST(Header, SequenceIsTheLittleEndianHalfWordAtByteOffset2)
{
    Packet p;
    linkframe_setSeq(p.pkt, 0xBEEF);
    EXPECT_EQ(p.pkt[0], 0);
    EXPECT_EQ(p.pkt[1], 0);
    EXPECT_EQ(p.pkt[2], 0xEF);
    EXPECT_EQ(p.pkt[3], 0xBE);
}

TEST(Header, Flags0x19StoreNineAndReadBackAsAnAcknowledgement)
{
    Packet p(0xFFFF'0FFF);
    // 0x19 is binary 1'1001. The setter keeps the low four bits, 9, in bits 12-15, while the
    // getter returns only bits 12-14, which gives 1, the acknowledgement kind.
    linkframe_setFlags(p.pkt, 0x19);
    EXPECT_EQ(p.word(), 0xFFFF'9FFFu);
    EXPECT_EQ(linkframe_flags(p.pkt), 1u);
    EXPECT_EQ(linkframe_isack(p.pkt), 1);
    EXPECT_EQ(linkframe_len(p.pkt), 0xFFFu);
    EXPECT_EQ(linkframe_seqn(p.pkt), 0xFFFFu);
}

TEST(Header, Length4095ReadsBackWhateverTheFlagsAndSequence)
{
    for (uint32_t flags = 0; flags < 16; flags++) {
        Packet p;
        linkframe_setSeq(p.pkt, 0xFFFF);
        linkframe_setFlags(p.pkt, flags);
        // The length goes in last, over a sequence and flags already set, so a setter that spilled
        // past bit 11 would show in the checks below.
        ASSERT_EQ(linkframe_setLen(p.pkt, 4095), 0);
        EXPECT_EQ(linkframe_len(p.pkt), 4095u) << "flags " << flags;
        EXPECT_EQ(linkframe_flags(p.pkt), flags & 7u) << "flags " << flags;
        // Looks at the raw word because linkframe_flags hides bit 15: for flags 9 the top 20 bits
        // are 0xFFFF9, though the getter reports 1.
        EXPECT_EQ(p.word() >> 12, 0xFFFF0u | flags) << "flags " << flags;
    }
}

// Each setter changes its own bits only, from all-zero and all-one headers.
TEST(Header, EachSetterChangesOnlyItsField)
{
    struct Case {
        uint32_t start;
        // A plain function pointer is enough since the lambdas capture nothing. They return void,
        // as ASSERT_EQ requires, and a failed assertion leaves only the lambda, so the word is
        // still compared afterwards.
        void (*set)(unsigned char *);
        uint32_t want;
    };
    // Each setter appears twice, writing all ones over zeros and then zeros over ones, so both a
    // stray set bit and a stray cleared bit are caught.
    const Case cases[] = {
        {0x0000'0000, [](unsigned char *p) { ASSERT_EQ(linkframe_setLen(p, 0xFFF), 0); }, 0x0000'0FFF},
        {0xFFFF'FFFF, [](unsigned char *p) { ASSERT_EQ(linkframe_setLen(p, 0), 0); }, 0xFFFF'F000},
        {0x0000'0000, [](unsigned char *p) { linkframe_setFlags(p, 0xFFFF'FFFF); }, 0x0000'F000},
        {0xFFFF'FFFF, [](unsigned char *p) { linkframe_setFlags(p, 0); }, 0xFFFF'0FFF},
        {0x0000'0000, [](unsigned char *p) { linkframe_setSeq(p, 0xFFFF'FFFF); }, 0xFFFF'0000},
        {0xFFFF'FFFF, [](unsigned char *p) { linkframe_setSeq(p, 0); }, 0x0000'FFFF},
    };
    for (const Case &c : cases) {
        Packet p(c.start);
        c.set(p.pkt);
        EXPECT_EQ(p.word(), c.want) << std::hex << "from 0x" << c.start;
    }
}

// A length that does not fit in 12 bits is refused: the header, flags and
// sequence included, stays as it was.
TEST(Header, LengthAbove4095IsRefusedAndLeavesTheHeader)
{
    // A setter that merely masked its argument would take 4096 as 0 and 0x12345 as 0x345, so these
    // values tell refusal from truncation.
    for (uint32_t len : {4096u, 4097u, 0x1'2345u, 0xFFFF'FFFFu}) {
        Packet p(0x1234'5678);
        EXPECT_EQ(linkframe_setLen(p.pkt, len), -1) << len;
        EXPECT_EQ(p.word(), 0x1234'5678u) << len;
    }
    // Zero is a valid length, unlike the refused ones: it clears 0x678 and keeps the upper 20
    // bits.
    Packet p(0x1234'5678);
    EXPECT_EQ(linkframe_setLen(p.pkt, 0), 0);
    EXPECT_EQ(p.word(), 0x1234'5000u);
}

// ---- Packet kinds ----

struct KindRow {
    uint32_t flags;  // bits 12-14
    // Compared for equality, so each test function must return exactly 1 for yes, not just any
    // nonzero value.
    int ack, synfin, ctrl, ic, ci;
};

const KindRow kind_rows[] = {
    {0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {2, 0, 1, 0, 0, 0}, {3, 0, 0, 1, 0, 0},
    {4, 0, 0, 0, 1, 0}, {5, 0, 0, 0, 0, 1}, {6, 0, 0, 0, 0, 0}, {7, 0, 0, 0, 0, 0},
};

// Bit 15 and the other fields, all set, change no answer.
TEST(Kinds, EachValueOfBits12To14AnswersOnlyItsTestAnd0_6_7AnswerNone)
{
    for (const KindRow &r : kind_rows) {
        // The second pattern leaves bits 12-14 clear for the kind to be ORed in: kind 3 gives
        // 0xFFFFBFFF.
        for (uint32_t others : {0x0000'0000u, 0xFFFF'8FFFu}) {
            Packet p(others | r.flags << 12);
            SCOPED_TRACE("flags " + std::to_string(r.flags) + (others ? " with every other bit set" : ""));
            EXPECT_EQ(linkframe_flags(p.pkt), r.flags);
            EXPECT_EQ(linkframe_isack(p.pkt), r.ack);
            EXPECT_EQ(linkframe_issynfin(p.pkt), r.synfin);
            EXPECT_EQ(linkframe_isctrl(p.pkt), r.ctrl);
            EXPECT_EQ(linkframe_isic(p.pkt), r.ic);
            EXPECT_EQ(linkframe_isci(p.pkt), r.ci);
        }
    }
}

TEST(Packet, DataStartFourBytesPastTheHeader)
{
    Packet p;
    EXPECT_EQ(linkframe_data(p.pkt), p.pkt + 4);
    // The data lookup must also accept a pointer to const, for callers that only read a packet.
    const unsigned char *ro = p.pkt;
    EXPECT_EQ(linkframe_data(ro), p.pkt + 4);
}

TEST(Packet, ACallerWrittenInCBuildsAHeader)
{
    unsigned char pkt[8] = {};
    // Sequence 0x7001 in the upper half, control kind 3 in bits 12-14 and length 12 (0x00C) make
    // up the expected word.
    EXPECT_EQ(c_caller_build(pkt), 0x7001'300Cu);
    EXPECT_EQ(pkt[4], 0x5A);
}

// ---- The driver's tables ----

TEST(Firmware, FourVersionsAreAcceptedAndNoNeighbour)
{
    ASSERT_EQ(linkframe_firmwareCount(), 4);
    // Listed in table order, since the loop also looks versions up by index. No two are adjacent,
    // the closest being 8 apart, so one above or below an entry must be refused.
    const uint32_t accepted[] = {5238, 2679, 65897, 65905};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(linkframe_firmwareVersion(i), accepted[i]);
        EXPECT_EQ(linkframe_firmwareOk(accepted[i]), 1);
        EXPECT_EQ(linkframe_firmwareOk(accepted[i] + 1), 0);
        EXPECT_EQ(linkframe_firmwareOk(accepted[i] - 1), 0);
    }
    EXPECT_EQ(linkframe_firmwareOk(0), 0);
    EXPECT_EQ(linkframe_firmwareOk(0xFFFF'FFFF), 0);
}

// A lookup and the texts it must give; null where there is no entry.
struct TextRow {
    int index;
    const char *text;
};

// Holds a table's lookup and count functions as pointers, so that the same two tests can run over
// each driver table.
struct TableCase {
    const char *name;
    const char *(*lookup)(int);
    int (*count)(void);
    int size;
    // Equals size except for the registers, where the last of the 32 entries is null and only 31
    // hold texts.
    int named;  // entries 0 to named - 1 hold texts
    std::vector<TextRow> rows;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const TableCase &c, std::ostream *os)
{
    *os << c.name;
}

// Samples of each table: its ends, its oddities ("unused!" entries, the
// register table's null end, the texts' own spellings) and the indexes
// just outside it.
const TableCase table_cases[] = {
    {"registers",
     linkframe_regName,
     linkframe_regCount,
     32,
     31,
     {{0, "CTRL"},
      {1, "GSTAT"},
      {7, "MRAR"},
      {15, "FLASH"},
      {16, "MBF0"},
      {23, "MBF7"},
      {24, "KEBC"},
      {25, "unused!"},
      {26, "TCSIC"},
      {27, "unused!"},
      {28, "KEBID"},
      {30, "FREV"},
      {31, nullptr},
      {32, nullptr},
      {-1, nullptr},
      {INT_MAX, nullptr},
      {INT_MIN, nullptr}}},
    {"protocol",
     linkframe_protoName,
     linkframe_protoCount,
     16,
     16,
     {{0, "unused!"},
      {1, "ZAV"},
      {2, "EOF"},
      {4, "unused!"},
      {7, "DRBT"},
      {11, "COMRES"},
      {15, "IDLE"},
      {16, nullptr},
      {-1, nullptr},
      {INT_MIN, nullptr}}},
    {"errors",
     linkframe_errText,
     linkframe_errCount,
     70,
     70,
     {{0, "no error occurred since last query"},
      {13, "buffer in user space must equal the standard buffer size (see kh or kernel log)"},
      {22, "unhandled interrupt -- you'd better call Orvik or Sefna, this is a firmware problem"},
      {31, "FPGA reload failed, you'll probably have to power-cycle, sorry... see kernel log"},
      {32, "couldn't get ahold of memory for a buffer"},
      {37, "can't perform flash operation : bad command or command arg"},
      {48, "hardware I/O timeout (on-the-wire protocol level error)"},
      {61, "user interrupted open before KEB communications reset occured"},
      {64, "message too big"},
      {68, "command given to power on all KEBs but some or all KEBs were on; pls. power off first"},
      {69, "current read operation timed out"},
      {70, nullptr},
      {-1, nullptr},
      {INT_MAX, nullptr}}},
};

// Has no state of its own; with three table cases, the two tests below make six runs.
class Table : public testing::TestWithParam<TableCase> {};

TEST_P(Table, HasItsSizeAndTextsAndRefusesIndexesOutsideIt)
{
    const TableCase &c = GetParam();
    EXPECT_EQ(c.count(), c.size);
    for (const TextRow &r : c.rows) {
        // Texts are compared by content, as equal strings may lie at different addresses. A null
        // row instead demands a null pointer from the lookup.
        if (r.text)
            EXPECT_STREQ(c.lookup(r.index), r.text) << "index " << r.index;
        else
            EXPECT_EQ(c.lookup(r.index), nullptr) << "index " << r.index;
    }
}

// Every entry holds a text, up to the register table's null end.
TEST_P(Table, EveryEntryBeforeTheEndHoldsAText)
{
    const TableCase &c = GetParam();
    for (int i = 0; i < c.named; i++) {
        // Must be an ASSERT: it ends the test on a null entry before strlen would read through it.
        ASSERT_NE(c.lookup(i), nullptr) << "index " << i;
        EXPECT_GT(strlen(c.lookup(i)), 0u) << "index " << i;
    }
}

// The case name becomes part of the test's name, so names in table_cases must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Driver, Table, testing::ValuesIn(table_cases),
                         [](const testing::TestParamInfo<TableCase> &i) { return i.param.name; });

}  // namespace
