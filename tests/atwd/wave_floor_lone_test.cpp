// The ATWD pedestal test on SPE discriminator triggers through its
// descriptor, against the recording fake HAL: the threshold search, the
// discriminator-triggered captures and the pattern verdict.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_floor_lone_defs.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace atwdtest;

constexpr uint32_t kUntouched = 0xDEADBEEFu;

struct Inputs {
    uint32_t pedestal = 1925;
    uint32_t loop_count = 2;
    uint32_t chip = 1;
    uint32_t channel = 0;
};

struct Outputs {
    BOOLEAN passed = 0;
    uint32_t amplitude = 0, threshold = 0;
    std::vector<uint32_t> pattern;
    std::string error;  // the error holder's text after the run
};

uint32_t &param(const char *name)
{
    return intParam(wave_floor_lone_descriptor, name);
}

// Sets the inputs (other DACs at their defaults, clamp 7 to show it is
// ignored), attaches a pattern pre-filled with kUntouched, lets the scalar
// outputs hold kUntouched, and runs.
Outputs run(const Inputs &in)
{
    setDacInputs(wave_floor_lone_descriptor, in.pedestal);
    param("atwd_ch0_clamp") = 7;
    param("atwd_chip_a_or_b") = in.chip;
    param("atwd_channel") = in.channel;
    param("loop_count") = in.loop_count;
    param("wave_floor_amplitude") = kUntouched;
    param("atwd_spe_disc_threshold_dac") = kUntouched;
    Outputs out;
    out.pattern.assign(128, kUntouched);
    attachArray(wave_floor_lone_descriptor, "wave_floor_pattern", out.pattern);
    out.passed = wave_floor_lone_descriptor.entryPt(&wave_floor_lone_descriptor);
    out.amplitude = param("wave_floor_amplitude");
    out.threshold = param("atwd_spe_disc_threshold_dac");
    out.error = heldError();
    clearError();
    return out;
}

// The eight prescan captures complete at once; the search's triggers then
// complete as `fired` lists, and never after it.
void scriptSearch(const std::vector<int64_t> &fired)
{
    halfake::pushReturns("hal_FPGA_TEST_readout_done", std::vector<int64_t>(8, 1));
    halfake::pushReturns("hal_FPGA_TEST_readout_done", fired);
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
}

// The thresholds the search loaded, in order.
std::vector<int64_t> thresholdsTried()
{
    std::vector<int64_t> out;
    for (const halfake::Call &c : halfake::callsTo("halWriteDAC"))
        if (c.args[0] == 9) out.push_back(c.args[1]);
    return out;
}

// The default DAC loads and the prescan, then the base switched off.
std::vector<std::string> setupAndPrescan(bool chipA, int mask)
{
    return joined({dacLoadTrace(chipA), prescanTrace(mask), {"halPowerDownBase()"}});
}

// One step of the threshold search on chip `mask`.
void appendTry(std::vector<std::string> &want, int64_t threshold, int mask)
{
    want.push_back("halWriteDAC(9, " + std::to_string(threshold) + ")");
    want.push_back("hal_FPGA_TEST_trigger_disc(" + std::to_string(mask) + ")");
    want.push_back("halUSleep(1000)");
    want.push_back("hal_FPGA_TEST_readout_done(" + std::to_string(mask) + ")");
    want.push_back("hal_FPGA_TEST_clear_trigger()");
}

class WaveFloorLone : public ::testing::Test {
protected:
    void SetUp() override { startClean(wave_floor_lone_descriptor); }
};

TEST_F(WaveFloorLone, DescriptorAndTable)
{
    expectDescriptor(wave_floor_lone_descriptor, "wave_floor_lone",
                     "ATWD Pedestal Test with SPE Discriminator in the Noise", 4u,
                     dacRowsThen({
                         {"atwd_ch0_clamp", "input", "unsignedInt", "4095", "0", "0", "1"},
                         {"atwd_chip_a_or_b", "input", "unsignedInt", "1", "0", "1", "1"},
                         {"atwd_channel", "input", "unsignedInt", "2", "0", "0", "1"},
                         {"loop_count", "input", "unsignedInt", "1000000", "1", "1000", "1"},
                         {"wave_floor_amplitude", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"wave_floor_pattern", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "128"},
                         {"atwd_spe_disc_threshold_dac", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                     }));
}

// Default pedestal: nominal 2349, step 11; 2231, 2242 ... 2462 are tried,
// each trigger dropped, then the test gives up with threshold 0 and leaves
// pattern and amplitude alone.
TEST_F(WaveFloorLone, SearchWithoutTriggerGivesUp)
{
    scriptSearch({});
    Outputs out = run({});
    std::vector<std::string> want = setupAndPrescan(true, 1);
    std::vector<int64_t> tried;
    for (int64_t t = 2231; t <= 2462; t += 11) {
        appendTry(want, t, 1);
        tried.push_back(t);
    }
    ASSERT_EQ(tried.size(), 22u);
    EXPECT_EQ(halfake::trace(), want);
    EXPECT_EQ(out.passed, 0);
    EXPECT_EQ(out.threshold, 0u);
    EXPECT_EQ(out.amplitude, kUntouched);
    EXPECT_EQ(out.pattern, std::vector<uint32_t>(128, kUntouched));
}

// Found at the first value: the search stops there and every capture is
// armed on the discriminator with that threshold left in place.
TEST_F(WaveFloorLone, FoundAtTheFirstValuePerChip)
{
    const ChipCase cases[] = {{1, 0, 1, 0x11}, {0, 2, 2, 0x44}};
    for (const ChipCase &c : cases) {
        halfake::reset();
        halfake::setCaptureSource([](uint64_t) { return flatCapture(500); });
        Outputs out = run({1925, 2, c.chip, c.channel});
        std::vector<std::string> want = setupAndPrescan(c.chipA(), c.mask);
        appendTry(want, 2231, c.mask);
        EXPECT_EQ(halfake::trace(), joined({want, captureTrace("hal_FPGA_TEST_trigger_disc", c.mask, c.buffers, 2)}))
            << c.chip;
        EXPECT_EQ(out.threshold, 2231u);
        EXPECT_EQ(out.amplitude, 0u);
        EXPECT_EQ(out.pattern, std::vector<uint32_t>(128, 500));
        EXPECT_EQ(out.passed, 1);
    }
}

TEST_F(WaveFloorLone, StopsAtTheFirstTriggerThatCompletes)
{
    scriptSearch({0, 0, 1});
    Outputs out = run({});
    EXPECT_EQ(thresholdsTried(), (std::vector<int64_t>{2231, 2242, 2253}));
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_clear_trigger"), 3u);
    EXPECT_EQ(out.threshold, 2253u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 2u);
}

// Pedestal 0 or 1: nominal 0 or 1, so the search starts at threshold 0; a
// trigger completing there cannot be told from none, and the test fails.
TEST_F(WaveFloorLone, PedestalZeroOrOneFails)
{
    for (uint32_t pedestal : {0u, 1u}) {
        halfake::reset();
        Outputs out = run({pedestal});
        EXPECT_EQ(thresholdsTried(), std::vector<int64_t>{0}) << pedestal;
        EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_clear_trigger"), 1u) << pedestal;
        EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u) << pedestal;
        EXPECT_EQ(out.passed, 0) << pedestal;
        EXPECT_EQ(out.threshold, 0u) << pedestal;
        EXPECT_EQ(out.pattern, std::vector<uint32_t>(128, kUntouched)) << pedestal;
    }
}

// Pedestal 100: nominal 122, below 200, so the step 0.61 becomes 1: every
// value from 115 to 128 is tried.
TEST_F(WaveFloorLone, SmallNominalStepsByOne)
{
    scriptSearch({});
    run({100});
    std::vector<int64_t> want;
    for (int64_t t = 115; t <= 128; t++) want.push_back(t);
    EXPECT_EQ(thresholdsTried(), want);
}

// The pattern is the reversed sum divided by loop_count (remainder dropped).
TEST_F(WaveFloorLone, PatternIsReversedAverage)
{
    for (short offset : {0, 1}) {
        std::vector<short> samples(128);
        for (int j = 0; j < 128; j++) samples[j] = static_cast<short>(400 + offset + j);
        halfake::pushCapture({samples, {}});
    }
    Outputs out = run({1925, 2});
    for (int i = 0; i < 128; i++) ASSERT_EQ(out.pattern[i], 400u + 127u - i) << i;
    EXPECT_EQ(out.amplitude, 127u);
    EXPECT_EQ(out.passed, 0);
}

// After a successful search the pattern is judged like the forced-trigger
// pedestal: a 0 sample, a maximum of 1023 or an amplitude of 60 fails.
TEST_F(WaveFloorLone, PatternVerdict)
{
    struct Case {
        short rest, odd;
        uint32_t amplitude;
        BOOLEAN passed;
    } cases[] = {
        {500, 500, 0, 1},    {30, 0, 30, 0},    {1000, 1022, 22, 1},
        {1000, 1023, 23, 0}, {500, 559, 59, 1}, {500, 560, 60, 0},
    };
    for (const Case &c : cases) {
        halfake::reset();
        std::vector<short> samples(128, c.rest);
        samples[37] = c.odd;
        halfake::pushCapture({samples, {}});
        Outputs out = run({1925, 1});
        EXPECT_EQ(out.amplitude, c.amplitude) << c.odd;
        EXPECT_EQ(out.passed, c.passed) << c.odd;
    }
}

// A loop_count of 0 would divide by zero: refused before the board is
// touched, threshold 0, pattern and amplitude not written, the reason in
// the error holder.
TEST_F(WaveFloorLone, ZeroLoopCountIsRefused)
{
    Outputs out = run({1925, 0});
    EXPECT_EQ(out.passed, 0);
    EXPECT_EQ(out.error, "wave_floor_lone: loop_count must be at least 1");
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(out.threshold, 0u);
    EXPECT_EQ(out.amplitude, kUntouched);
    EXPECT_EQ(out.pattern, std::vector<uint32_t>(128, kUntouched));
}

// A prescan capture that never completes stops the test before the base is
// switched off and before any threshold is loaded.
TEST_F(WaveFloorLone, PrescanThatNeverCompletesFailsBeforeTheSearch)
{
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    Outputs out = run({});
    EXPECT_EQ(out.passed, 0);
    EXPECT_EQ(halfake::countOf("halPowerDownBase"), 0u);
    EXPECT_TRUE(thresholdsTried().empty());
    EXPECT_EQ(out.threshold, 0u);
    EXPECT_EQ(out.pattern, std::vector<uint32_t>(128, kUntouched));
}

}  // namespace
