// The ATWD pulser SPE test through its descriptor, against the recording
// fake HAL: the search with the pulser, the pedestal, the pulser at its
// amplitude and rate, the captures, the pulser off again, the analysis that
// leaves samples 51..79 out, and the verdict's position, width and height.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_inject_lone_defs.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace atwdtest;

// Runs the internal-pulser SPE module against a scripted board and checks its calls, its waveform
// analysis and its verdict. A run draws on two queues in the fake HAL: the SPE rates feed the
// threshold search, and the captures supply first the pedestal and then the pulsed waveform.
// script() fills both for one pedestal and one pulsed capture, which matches the counts SetUp()
// sets. Tests that loop over cases call SetUp() again to restore the inputs and output markers
// before the next run.
constexpr uint32_t kUntouched = 0xC0FFEEu;
// Serves both as the outputs to mark before a run and as the list handed to the refusal check, so
// a new scalar output belongs here too.
const char *const kScalars[] = {"triggerable_spe_dac",     "wave_rest_waveform",     "atwd_waveform_width",
                                "atwd_waveform_amplitude", "atwd_waveform_position", "atwd_expected_amplitude"};

class WaveInjectLone : public ModuleTest {
protected:
    WaveInjectLone() : ModuleTest(wave_inject_lone_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        setDacInputs(wave_inject_lone_descriptor);
        set("atwd_ch0_clamp", 7);
        set("n_pedestal_waveforms", 1);
        set("loop_count", 1);
        for (const char *name : kScalars) set(name, kUntouched);
        param("atwd_waveform_pulser_spe")->value.intArrayValue = waveform.data();
    }
    // A search that finds 509, a flat pedestal at 200 and one capture that
    // analyses as `analysed`.
    static void script(const std::vector<uint32_t> &analysed)
    {
        // Captures are handed out in queue order, so the pedestal has to be pushed before the
        // pulsed waveform. With other values of n_pedestal_waveforms or loop_count this script
        // would no longer match the number of captures read.
        halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", kScanFirstCountAt504);
        halfake::pushCapture(flatCapture(200));
        halfake::pushCapture(readoutOf(analysed, 100));
    }

    // Filled once, when the fixture is built. Calling SetUp() again attaches the same buffer
    // without refilling it, so a later case in a loop starts with whatever the previous run left.
    std::vector<uint32_t> waveform = std::vector<uint32_t>(128, 0xAAAAAAAAu);
};

TEST_F(WaveInjectLone, DescriptorAndTable)
{
    const char *u = "unsignedInt";
    expectDescriptor(wave_inject_lone_descriptor, "wave_inject_lone", "ATWD Pulser SPE Test", 4u,
                     dacRowsThen({
                         {"atwd_ch0_clamp", "input", u, "4095", "0", "0", "1"},
                         {"atwd_chip_a_or_b", "input", u, "1", "0", "0", "1"},
                         {"atwd_channel", "input", u, "2", "0", "0", "1"},
                         {"pulser_amplitude_uvolt", "input", u, "5000000", "0", "5000", "1"},
                         {"pedestal_subtraction", "input", "boolean", nullptr, nullptr, "true", "1"},
                         {"n_pedestal_waveforms", "input", u, "", "", "50", "1"},
                         {"loop_count", "input", u, "1000000", "0", "1000", "1"},
                         {"triggerable_spe_dac", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"wave_rest_waveform", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_width", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_amplitude", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_position", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_expected_amplitude", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_pulser_spe", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "128"},
                     }));
    EXPECT_EQ(wave_inject_loneInit(&wave_inject_lone_descriptor), 1);
}

// Base off, pulser at 0 and a deadtime of 400; the search runs the pulser
// and leaves it off; the threshold loaded, the pulser off, the prescan, the
// forced pedestal; the pulser at its count and 78 kHz, 0.1 s; the captures
// on the discriminator; the pulser off again.
TEST_F(WaveInjectLone, CallSequencePerChip)
{
    const ChipCase cases[] = {{1, 0, 1, 0x11}, {0, 2, 2, 0x44}};
    for (const ChipCase &c : cases) {
        SetUp();
        set("atwd_chip_a_or_b", c.chip);
        set("atwd_channel", c.channel);
        set("n_pedestal_waveforms", 2);
        set("loop_count", 3);
        // No captures are queued: this test compares calls, so the waveform does not matter and
        // the result of run() is dropped.
        halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", kScanFirstCountAt504);
        run();
        // The pulser has to be off before the forced captures, or its pulses would end up in the
        // pedestal. It is switched on after them, and the wait comes before the first
        // discriminator capture. The count 25 is the default 5000 uV x 0.005.
        EXPECT_EQ(halfake::trace(),
                  joined({dacLoadTrace(c.chipA()),
                          {"halPowerDownBase()", "halWriteDAC(11, 0)", "hal_FPGA_TEST_set_deadtime(400)"},
                          scanTrace(true),
                          {"halWriteDAC(9, 509)", "hal_FPGA_TEST_disable_pulser()"},
                          prescanTrace(c.mask),
                          captureTrace("hal_FPGA_TEST_trigger_forced", c.mask, c.buffers, 2),
                          {"halWriteDAC(11, 25)", "hal_FPGA_TEST_set_pulser_rate(0)", "hal_FPGA_TEST_enable_pulser()",
                           "halUSleep(100000)"},
                          captureTrace("hal_FPGA_TEST_trigger_disc", c.mask, c.buffers, 3),
                          {"hal_FPGA_TEST_disable_pulser()"}}))
            << c.chip;
        EXPECT_EQ(halfake::unconsumed(), 0u);
    }
}

// Amplitude x 0.005 truncated, at most 1023.
TEST_F(WaveInjectLone, PulserCountFromTheAmplitude)
{
    // 5199 x 0.005 = 25.995 gives 25, and 204599 gives 1022.995, so 1022. 204600 reaches exactly
    // 1023, and 5000000 would give 25000 without the cap.
    const std::pair<uint32_t, int64_t> cases[] = {{0, 0},         {5000, 25},     {5199, 25},
                                                  {204599, 1022}, {204600, 1023}, {5000000, 1023}};
    for (auto [uvolt, count] : cases) {
        SetUp();
        set("pulser_amplitude_uvolt", uvolt);
        halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", kScanFirstCountAt504);
        run();
        // The DAC is loaded with 0 at the start and with the count later. Switching the pulser off
        // does not reload it, so the last write is still the count after the run.
        EXPECT_EQ(halfake::lastDAC(KEB_HAL_DAC_INTERNAL_PULSER), count) << uvolt;
    }
}

struct VerdictCase {
    const char *name;
    uint32_t channel, uvolt;
    std::vector<uint32_t> analysed;
    // The position is counted from 1 and the width is the distance between the two edges:
    // pulseBetween(1, 5, 2, 26) is expected to give width 5 - 1 = 4 and position 2 + 1 = 3.
    uint32_t expected, width, position, amplitude;
    BOOLEAN passed;
};

void PrintTo(const VerdictCase &c, std::ostream *os)
{
    *os << c.name;
}

class WaveInjectLoneVerdict : public WaveInjectLone, public ::testing::WithParamInterface<VerdictCase> {};

// On channel 0 the rows pass positions 3 to 9 and widths 3 to 5, while channel 2 also accepts
// width 2. The height limits fit E / 2 and 3E / 2 in whole numbers, both exclusive: E = 25 gives
// 12 and 37, so 13 and 36 pass; E = 3 gives 1 and 4, so 2 passes. With E = 0 a height of 2 fails.
TEST_P(WaveInjectLoneVerdict, PositionWidthAndHeight)
{
    const VerdictCase &c = GetParam();
    set("atwd_channel", c.channel);
    set("pulser_amplitude_uvolt", c.uvolt);
    script(c.analysed);
    EXPECT_EQ(run(), c.passed);
    EXPECT_EQ(out("atwd_expected_amplitude"), c.expected);
    // A height of 1 has a half height of 0 in whole numbers, so no sample drops below half
    // maximum, no edge is found and the expected width is 127.
    EXPECT_EQ(out("atwd_waveform_width"), c.width);
    EXPECT_EQ(out("atwd_waveform_position"), c.position);
    EXPECT_EQ(out("atwd_waveform_amplitude"), c.amplitude);
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

// E is 25 on channel 0 and 3 on channel 1 at 5000 uV, 15 on channel 2 at
// 200000 uV (0 at 5000 uV).
INSTANTIATE_TEST_SUITE_P(
    WaveInjectLone, WaveInjectLoneVerdict,
    ::testing::Values(VerdictCase{"Position2Fails", 0, 5000, pulseBetween(0, 4, 1, 26), 25, 4, 2, 26, 0},
                      VerdictCase{"Position3Passes", 0, 5000, pulseBetween(1, 5, 2, 26), 25, 4, 3, 26, 1},
                      VerdictCase{"Position9Passes", 0, 5000, pulseBetween(6, 10, 8, 26), 25, 4, 9, 26, 1},
                      VerdictCase{"Position10Fails", 0, 5000, pulseBetween(7, 11, 9, 26), 25, 4, 10, 26, 0},
                      VerdictCase{"Width2FailsOnChannel0", 0, 5000, pulseBetween(4, 6, 5, 26), 25, 2, 6, 26, 0},
                      VerdictCase{"Width3PassesOnChannel0", 0, 5000, pulseBetween(4, 7, 5, 26), 25, 3, 6, 26, 1},
                      VerdictCase{"Width5PassesOnChannel0", 0, 5000, pulseBetween(3, 8, 5, 26), 25, 5, 6, 26, 1},
                      VerdictCase{"Width6FailsOnChannel0", 0, 5000, pulseBetween(2, 8, 5, 26), 25, 6, 6, 26, 0},
                      VerdictCase{"Width2FailsOnChannel1", 1, 5000, pulseBetween(4, 6, 5, 3), 3, 2, 6, 3, 0},
                      VerdictCase{"Width3PassesOnChannel1", 1, 5000, pulseBetween(4, 7, 5, 3), 3, 3, 6, 3, 1},
                      VerdictCase{"Width2PassesOnChannel2", 2, 200000, pulseBetween(4, 6, 5, 16), 15, 2, 6, 16, 1},
                      VerdictCase{"Width6FailsOnChannel2", 2, 200000, pulseBetween(2, 8, 5, 16), 15, 6, 6, 16, 0},
                      VerdictCase{"Amplitude12FailsAt25", 0, 5000, pulseBetween(3, 7, 5, 12), 25, 4, 6, 12, 0},
                      VerdictCase{"Amplitude13PassesAt25", 0, 5000, pulseBetween(3, 7, 5, 13), 25, 4, 6, 13, 1},
                      VerdictCase{"Amplitude36PassesAt25", 0, 5000, pulseBetween(3, 7, 5, 36), 25, 4, 6, 36, 1},
                      VerdictCase{"Amplitude37FailsAt25", 0, 5000, pulseBetween(3, 7, 5, 37), 25, 4, 6, 37, 0},
                      VerdictCase{"Amplitude1FailsAt3", 1, 5000, pulseBetween(3, 7, 5, 1), 3, 127, 6, 1, 0},
                      VerdictCase{"Amplitude2PassesAt3", 1, 5000, pulseBetween(3, 7, 5, 2), 3, 4, 6, 2, 1},
                      VerdictCase{"Amplitude4FailsAt3", 1, 5000, pulseBetween(3, 7, 5, 4), 3, 4, 6, 4, 0},
                      VerdictCase{"Amplitude2FailsAt0", 2, 5000, pulseBetween(3, 7, 5, 2), 0, 4, 6, 2, 0}),
    [](const ::testing::TestParamInfo<VerdictCase> &c) { return std::string(c.param.name); });

// Samples 51..79 are never the peak and are passed over by both edge
// searches: the right edge jumps from 50 to 80, the left from 80 to 50.
TEST_F(WaveInjectLone, SamplesFrom51To79TakeNoPart)
{
    std::vector<uint32_t> higher = pulseBetween(3, 7, 5, 26);
    higher[60] = 300;
    script(higher);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(out("atwd_waveform_position"), 6u);
    EXPECT_EQ(out("atwd_waveform_amplitude"), 26u);

    halfake::reset();
    std::vector<uint32_t> right(128, 100);
    // Half maximum is 100 + 26 / 2 = 113, and an edge is the first sample below it, so samples
    // equal to 113 still belong to the pulse. From the peak at 45 the edges are 80 on the right
    // and 40 on the left.
    for (int i = 41; i <= 79; i++) right[static_cast<size_t>(i)] = 113;
    right[45] = 126;
    script(right);
    run();
    EXPECT_EQ(out("atwd_waveform_width"), 80u - 40u);

    halfake::reset();
    std::vector<uint32_t> left(128, 100);
    for (int i = 80; i <= 84; i++) left[static_cast<size_t>(i)] = 113;
    left[82] = 126;
    // Samples 51 to 79 are at 100, below half maximum, and would put the left edge at 79 and the
    // width at 6. Passing over them leads to this sample, which holds at 113, so the edge is 49
    // and the width 85 - 49 = 36.
    left[50] = 113;
    script(left);
    run();
    EXPECT_EQ(out("atwd_waveform_position"), 83u);
    EXPECT_EQ(out("atwd_waveform_width"), 85u - 49u);
}

// A failed search ends the test with the pulser off; only the threshold
// output is written.
TEST_F(WaveInjectLone, FailedSearchLeavesThePulserOff)
{
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", {3, 0});
    EXPECT_EQ(run(), 0);
    const std::vector<std::string> trace = halfake::trace();
    // The two switch-offs stand next to each other at the end of the trace, so no threshold load,
    // prescan or capture follows the failed search.
    EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
              (std::vector<std::string>{"hal_FPGA_TEST_disable_pulser()", "hal_FPGA_TEST_disable_pulser()"}));
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
    EXPECT_EQ(out("triggerable_spe_dac"), 455u);
    EXPECT_EQ(out("atwd_waveform_position"), kUntouched);
}

TEST_F(WaveInjectLone, RefusedInputs)
{
    // The table gives 0 as the minimum of loop_count, so the run itself has to refuse that value.
    const Refusal cases[] = {
        {"loop_count", 0, "wave_inject_lone: loop_count must be at least 1"},
        {"n_pedestal_waveforms", 0, "wave_inject_lone: n_pedestal_waveforms must be at least 1"},
        {"atwd_channel", 4, "wave_inject_lone: atwd_channel must be a channel slot 0 to 3"},
    };
    for (const Refusal &c : cases) {
        SetUp();
        expectRefused(c, {std::begin(kScalars), std::end(kScalars)}, {&waveform});
        // Clearing the held message keeps one case's text from being taken for the next one's.
        clearError();
    }
}

}  // namespace
