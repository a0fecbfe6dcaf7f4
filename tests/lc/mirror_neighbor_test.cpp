// The local-coincidence loopback test through its descriptor, against the
// recording fake HAL: the write-wait-write-wait-read sequence of each
// pattern, the counters and which pattern each counts, the status bits
// compared, and the verdict.
#include "lc_test_support.h"
#include "mirror_neighbor_defs.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace lctest;

const char *const kOutputs[] = {"lc_tx_quiet",        "lc_tx_dwn_hi",       "lc_tx_dwn_lo",
                                "lc_tx_up_hi",        "lc_tx_up_lo",        "lc_tx_up_hi_dwn_high",
                                "lc_tx_up_hi_dwn_lo", "lc_tx_up_lo_dwn_lo", "lc_tx_up_lo_dwn_hi"};

class MirrorNeighbor : public ModuleTest {
protected:
    MirrorNeighbor() : ModuleTest(mirror_neighbor_descriptor) {}

    // Runs `loops` repetitions; the counters by output name, in table order.
    std::array<uint32_t, 9> loop(uint32_t loops, BOOLEAN *passed)
    {
        set("loop_count", loops);
        for (const char *name : kOutputs) set(name, 12345);
        *passed = run();
        std::array<uint32_t, 9> counters{};
        for (size_t i = 0; i < counters.size(); i++) counters[i] = out(kOutputs[i]);
        return counters;
    }
};

TEST_F(MirrorNeighbor, DescriptorAndTable)
{
    std::vector<ParamRow> rows = {{"loop_count", "input", "unsignedInt", "1000000", "1", "1000", "1"}};
    for (const char *name : kOutputs) rows.push_back({name, "output", "unsignedInt", nullptr, nullptr, nullptr, "1"});
    expectDescriptor(mirror_neighbor_descriptor, "mirror_neighbor", "Loopback Local Coincidence", 0u, rows);
}

// Each pattern: clear the control register, 2 us, write the pattern with
// bits 12-15, 10 us, read the status; nine patterns in table order.
TEST_F(MirrorNeighbor, WriteWaitWriteWaitReadPerPattern)
{
    answerStatus([](uint32_t control, uint64_t) { return loopbackStatus(control); });
    BOOLEAN passed = 0;
    loop(1, &passed);
    std::vector<std::string> want;
    for (int pattern : {0xF000, 0xF100, 0xF200, 0xF400, 0xF800, 0xF500, 0xF900, 0xFA00, 0xF600}) {
        want.insert(want.end(), {"hal_FPGA_write_register(2416447512, 0)", "halUSleep(2)",
                                 "hal_FPGA_write_register(2416447512, " + std::to_string(pattern) + ")",
                                 "halUSleep(10)", "hal_FPGA_read_register(2416447516)"});
    }
    EXPECT_EQ(halfake::trace(), want);
    EXPECT_EQ(passed, 1);
}

// A good loopback: every counter equals loop_count; bits outside 8-15 of
// the status are not compared.
TEST_F(MirrorNeighbor, GoodLoopbackPassesWhateverTheOtherBits)
{
    for (uint32_t other : {0u, 0xFFFF00FFu}) {
        startClean(mirror_neighbor_descriptor);
        answerStatus([other](uint32_t control, uint64_t) { return loopbackStatus(control) | other; });
        BOOLEAN passed = 0;
        const auto counters = loop(3, &passed);
        for (uint32_t c : counters) EXPECT_EQ(c, 3u) << std::hex << other;
        EXPECT_EQ(passed, 1);
    }
}

// Which output counts which pattern: the status is wrong only while the
// pattern's lines are driven, so only that output stays 0 and the test
// fails.
TEST_F(MirrorNeighbor, EachPatternCountsIntoItsOutput)
{
    const uint32_t lines[] = {0x000, 0x100, 0x200, 0x400, 0x800, 0x500, 0x600, 0xA00, 0x900};
    for (size_t i = 0; i < std::size(lines); i++) {
        startClean(mirror_neighbor_descriptor);
        const uint32_t bad = lines[i] + 0xF000;
        answerStatus([bad](uint32_t control, uint64_t) { return control == bad ? 0 : loopbackStatus(control); });
        BOOLEAN passed = 1;
        const auto counters = loop(2, &passed);
        for (size_t k = 0; k < counters.size(); k++) EXPECT_EQ(counters[k], k == i ? 0u : 2u) << kOutputs[k];
        EXPECT_EQ(passed, 0) << kOutputs[i];
    }
}

// A receiver status stuck at the quiet value: the quiet pattern counts
// every time, the eight others never.
TEST_F(MirrorNeighbor, StuckQuietStatus)
{
    answerStatus([](uint32_t, uint64_t) { return 0xAA00; });
    BOOLEAN passed = 1;
    const auto counters = loop(5, &passed);
    EXPECT_EQ(counters[0], 5u);
    for (size_t k = 1; k < counters.size(); k++) EXPECT_EQ(counters[k], 0u) << kOutputs[k];
    EXPECT_EQ(passed, 0);
}

// A pattern that fails once in loop_count repetitions fails the test; its
// counter shows how often it matched.
TEST_F(MirrorNeighbor, OneMissedRepetitionFails)
{
    answerStatus([](uint32_t control, uint64_t read) { return read == 9 * 3 + 4 ? 0 : loopbackStatus(control); });
    BOOLEAN passed = 1;
    const auto counters = loop(10, &passed);
    EXPECT_EQ(counters[4], 9u);  // lc_tx_up_lo, the fifth pattern, missed in the fourth repetition
    EXPECT_EQ(passed, 0);
}

// loop_count 1 runs each pattern once; 0 (below the table's bound) drives
// nothing and passes with every counter 0.
TEST_F(MirrorNeighbor, LoopCountOneAndZero)
{
    answerStatus([](uint32_t control, uint64_t) { return loopbackStatus(control); });
    BOOLEAN passed = 0;
    auto counters = loop(1, &passed);
    EXPECT_EQ(halfake::countOf("hal_FPGA_read_register"), 9u);
    for (uint32_t c : counters) EXPECT_EQ(c, 1u);
    EXPECT_EQ(passed, 1);

    startClean(mirror_neighbor_descriptor);
    counters = loop(0, &passed);
    EXPECT_TRUE(halfake::calls().empty());
    for (uint32_t c : counters) EXPECT_EQ(c, 0u);
    EXPECT_EQ(passed, 1);
}

}  // namespace
