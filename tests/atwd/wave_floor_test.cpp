// ATWD pedestal test, run through its descriptor against the recording fake.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_floor_defs.h"
#include "waveKit.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace atwdtest;

// Runs the pedestal module's entry point against a scripted board and checks what it calls,
// converts and reports. A test sets inputs by parameter name, queues captures or return values in
// the fake HAL, calls run(), then reads the scalars with out() and the averaged samples from the
// pattern buffer. The script has to be queued before run(), because the run consumes it. The
// outputs start with marker values, so one the module leaves alone can be told from one it writes
// as 0.
const uint32_t kUntouched = 0xC0FFEEu;

class WaveFloor : public ModuleTest {
protected:
    WaveFloor() : ModuleTest(wave_floor_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        // The module writes its array output through this pointer, so `pattern` must keep its 128
        // elements and must not be reallocated before run().
        param("wave_floor_pattern")->value.intArrayValue = pattern.data();
        set("atwd_spe_disc_threshold_dac", kUntouched);
        set("wave_floor_amplitude", kUntouched);
    }

    // The fill value lets the refused run show that the module really writes zeros here.
    std::vector<uint32_t> pattern = std::vector<uint32_t>(ATWD_SAMPLES, 0xAAAAAAAAu);
};

TEST_F(WaveFloor, DescriptorAndTable)
{
    expectDescriptor(wave_floor_descriptor, "wave_floor", "ATWD Pedestal", 0u,
                     dacRowsThen({
                         {"atwd_chip_a_or_b", "input", "unsignedInt", "1", "0", "1", "1"},
                         {"atwd_channel", "input", "unsignedInt", "2", "0", "0", "1"},
                         {"atwd_trig_forced_or_spe", "input", "unsignedInt", "1", "0", "0", "1"},
                         {"spe_descriminator_uvolt", "input", "unsignedInt", "5000", "-5000", "0", "1"},
                         {"loop_count", "input", "unsignedInt", "1000000", "1", "1000", "1"},
                         {"wave_floor_amplitude", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"wave_floor_pattern", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "128"},
                         {"atwd_spe_disc_threshold_dac", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                     }));
    EXPECT_EQ(wave_floorInit(&wave_floor_descriptor), 1);
}

TEST_F(WaveFloor, ForcedRunLoadsPrescansAndReadsTheChannel)
{
    set("loop_count", 2);
    run();
    EXPECT_EQ(halfake::trace(),
              joined({dacLoadTrace(true), prescanTrace(1), captureTrace("hal_FPGA_TEST_trigger_forced", 1, 17, 2)}));
    // A forced run reports no threshold, so the marker from SetUp is still there.
    EXPECT_EQ(out("atwd_spe_disc_threshold_dac"), kUntouched);
}

TEST_F(WaveFloor, DiscriminatorRunSetsTheThresholdBeforePrescan)
{
    set("atwd_chip_a_or_b", 0);
    set("atwd_channel", 2);
    set("atwd_trig_forced_or_spe", 1);
    set("loop_count", 1);
    run();
    // Chip 0 goes with mask 2 and chip 1 with mask 1. The buffer argument carries the channel bit
    // in both nibbles: channel 2 gives 0x44, which is 68, and channel 0 gives 0x11, the 17 of the
    // forced run.
    EXPECT_EQ(halfake::trace(), joined({dacLoadTrace(false),
                                        {"halWriteDAC(9, 481)"},
                                        prescanTrace(2),
                                        captureTrace("hal_FPGA_TEST_trigger_disc", 2, 68, 1)}));
    EXPECT_EQ(out("atwd_spe_disc_threshold_dac"), 481u);
}

struct ThresholdCase {
    uint32_t uvolt;
    uint32_t dac;
};

void PrintTo(const ThresholdCase &c, std::ostream *os)
{
    *os << c.uvolt << " uV input";
}

class WaveFloorThreshold : public WaveFloor, public ::testing::WithParamInterface<ThresholdCase> {};

// A negative input arrives as its two's complement and converts as negative.
TEST_P(WaveFloorThreshold, ConvertsTheSignedInput)
{
    set("atwd_trig_forced_or_spe", 1);
    set("spe_descriminator_uvolt", GetParam().uvolt);
    set("loop_count", 1);
    run();
    EXPECT_EQ(out("atwd_spe_disc_threshold_dac"), GetParam().dac);
    // The reported threshold must equal the value last loaded into the DAC. From 481 at 0 uV, 5000
    // uV moves it up by 96 counts and -5000 uV down by 97.
    EXPECT_EQ(halfake::lastDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH), GetParam().dac);
}

INSTANTIATE_TEST_SUITE_P(WaveFloor, WaveFloorThreshold,
                         ::testing::Values(ThresholdCase{0, 481}, ThresholdCase{5000, 577},
                                           ThresholdCase{static_cast<uint32_t>(-5000), 384}));

TEST_F(WaveFloor, SingleCaptureIsReportedReversed)
{
    halfake::Capture c = flatCapture(0);
    // A ramp from 100 to 227 gives each sample its own value, so a missing reversal or a shift by
    // one shows up: output 0 must be the last sample, 227.
    std::iota(c.atwd.begin(), c.atwd.end(), short{100});
    halfake::pushCapture(c);
    set("loop_count", 1);
    // The verdict is 0 because the amplitude, 227 - 100 = 127, is over the limit, not because the
    // run broke off.
    EXPECT_EQ(run(), 0);
    for (int j = 0; j < ATWD_SAMPLES; j++) EXPECT_EQ(pattern[static_cast<size_t>(j)], static_cast<uint32_t>(227 - j));
    EXPECT_EQ(out("wave_floor_amplitude"), 127u);
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

// Captures with every sample at `base` except sample 5 at `special`.
struct VerdictCase {
    const char *name;
    std::vector<std::pair<short, short>> captures;  // (base, special)
    uint32_t amplitude;
    BOOLEAN verdict;
};

void PrintTo(const VerdictCase &c, std::ostream *os)
{
    *os << c.name;
}

class WaveFloorVerdict : public WaveFloor, public ::testing::WithParamInterface<VerdictCase> {};

// The base values separate the limits: 1000 with 1023 has an amplitude of 23, well under 60, so
// the maximum alone fails it. The average is taken before judging: (1022 + 1023) / 2 drops to 1022
// and passes, (1 + 0) / 2 drops to 0 and fails, and 31 / 3 drops to 10, which leaves an amplitude
// of 0.
TEST_P(WaveFloorVerdict, Limits)
{
    const VerdictCase &c = GetParam();
    for (auto [base, special] : c.captures) {
        halfake::Capture capture = flatCapture(base);
        capture.atwd[5] = special;
        halfake::pushCapture(capture);
    }
    set("loop_count", static_cast<uint32_t>(c.captures.size()));
    EXPECT_EQ(run(), c.verdict);
    EXPECT_EQ(out("wave_floor_amplitude"), c.amplitude);
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(WaveFloor, WaveFloorVerdict,
                         ::testing::Values(VerdictCase{"Amplitude59Passes", {{100, 159}}, 59, 1},
                                           VerdictCase{"Amplitude60Fails", {{100, 160}}, 60, 0},
                                           VerdictCase{"Maximum1022Passes", {{1000, 1022}}, 22, 1},
                                           VerdictCase{"Maximum1023Fails", {{1000, 1023}}, 23, 0},
                                           VerdictCase{
                                               "AveragedMaximum1022Passes", {{1000, 1022}, {1000, 1023}}, 22, 1},
                                           VerdictCase{"ZeroFails", {{20, 0}}, 20, 0},
                                           VerdictCase{"AveragedZeroFails", {{1, 1}, {1, 0}}, 1, 0},
                                           VerdictCase{"RemainderDropped", {{10, 10}, {10, 10}, {10, 11}}, 0, 1}),
                         [](const ::testing::TestParamInfo<VerdictCase> &row) { return std::string(row.param.name); });

TEST_F(WaveFloor, AFailedPrescanFailsWithoutCapturing)
{
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    EXPECT_EQ(run(), 0);
    // One trigger and no readout: the run gives up on the first prescan capture instead of trying
    // the rest.
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_forced"), 1u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
    EXPECT_EQ(out("wave_floor_amplitude"), 0u);
    EXPECT_NE(zavErrorMessage(), nullptr);
}

TEST_F(WaveFloor, ZeroLoopCountFailsBeforeTouchingTheBoard)
{
    set("loop_count", 0);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(out("wave_floor_amplitude"), 0u);
    // The pattern is cleared even though the run is refused, so the buffer holds no stale samples
    // afterwards.
    EXPECT_EQ(pattern, std::vector<uint32_t>(ATWD_SAMPLES, 0));
    ASSERT_NE(zavErrorMessage(), nullptr);
    EXPECT_STREQ(zavErrorMessage(), "wave_floor: loop_count must be at least 1");
}

}  // namespace
