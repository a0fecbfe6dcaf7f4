// The ATWD PMT SPE test through its descriptor, against the recording fake
// HAL: the base's voltages around the threshold search, pedestal and SPE
// captures, pedestal subtraction, the pulse analysis and the verdict's
// position, width and high-voltage window.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_cathode_lone_defs.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace atwdtest;

constexpr uint32_t kUntouched = 0xC0FFEEu;
const char *const kScalars[] = {"real_hv_output",         "triggerable_spe_dac",     "wave_rest_waveform",
                                "atwd_waveform_width",    "atwd_waveform_amplitude", "atwd_waveform_position",
                                "atwd_expected_amplitude"};

class WaveCathodeLone : public ModuleTest {
protected:
    WaveCathodeLone() : ModuleTest(wave_cathode_lone_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        setDacInputs(wave_cathode_lone_descriptor);
        set("atwd_ch0_clamp", 7);
        set("n_pedestal_waveforms", 1);
        set("loop_count", 1);
        for (const char *name : kScalars) set(name, kUntouched);
        param("atwd_waveform_pmt_spe")->value.intArrayValue = waveform.data();
    }
    void subtract(bool on) const { param("pedestal_subtraction")->value.boolValue = on ? 1 : 0; }
    // A search that finds 509, the read-back `hvCount` (half-volts), a flat
    // pedestal at 200 and one SPE capture that analyses as `analysed`.
    static void script(const std::vector<uint32_t> &analysed, int64_t hvCount = 2400)
    {
        halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", kScanFirstCountAt504);
        halfake::pushReturn("halReadBaseADC", hvCount);
        halfake::pushCapture(flatCapture(200));
        halfake::pushCapture(readoutOf(analysed, 100));
    }

    std::vector<uint32_t> waveform = std::vector<uint32_t>(128, 0xAAAAAAAAu);
};

TEST_F(WaveCathodeLone, DescriptorAndTable)
{
    const char *u = "unsignedInt";
    expectDescriptor(wave_cathode_lone_descriptor, "wave_cathode_lone", "ATWD PMT SPE Test", 4u,
                     dacRowsThen({
                         {"atwd_ch0_clamp", "input", u, "4095", "0", "0", "1"},
                         {"atwd_chip_a_or_b", "input", u, "1", "0", "0", "1"},
                         {"atwd_channel", "input", u, "2", "0", "0", "1"},
                         {"pmt_hv_low_volt", "input", u, "2047", "0", "800", "1"},
                         {"pmt_hv_high_volt", "input", u, "2047", "0", "1200", "1"},
                         {"pedestal_subtraction", "input", "boolean", nullptr, nullptr, "true", "1"},
                         {"n_pedestal_waveforms", "input", u, "", "", "50", "1"},
                         {"loop_count", "input", u, "1000000", "0", "1000", "1"},
                         {"real_hv_output", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"triggerable_spe_dac", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"wave_rest_waveform", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_width", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_amplitude", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_position", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_expected_amplitude", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_pmt_spe", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "128"},
                     }));
    EXPECT_EQ(wave_cathode_loneInit(&wave_cathode_lone_descriptor), 1);
}

// The base at the low voltage for the search, which runs without the
// pulser; the threshold found loaded, the prescan, the forced pedestal; the
// high voltage, 2 s of settling and its read-back; the captures on the
// discriminator; the base off.
TEST_F(WaveCathodeLone, CallSequencePerChip)
{
    const ChipCase cases[] = {{1, 0, 1, 0x11}, {0, 2, 2, 0x44}, {0, 3, 2, 0x88}};
    for (const ChipCase &c : cases) {
        SetUp();
        set("atwd_chip_a_or_b", c.chip);
        set("atwd_channel", c.channel);
        set("n_pedestal_waveforms", 2);
        set("loop_count", 3);
        set("pmt_hv_low_volt", 700);
        set("pmt_hv_high_volt", 1300);
        halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", kScanFirstCountAt504);
        run();
        EXPECT_EQ(
            halfake::trace(),
            joined({dacLoadTrace(c.chipA()),
                    {"halPowerDownBase()", "halPowerUpBase()", "halEnableBaseHV()", "halWriteActiveBaseDAC(1400)"},
                    scanTrace(false),
                    {"halWriteDAC(9, 509)"},
                    prescanTrace(c.mask),
                    captureTrace("hal_FPGA_TEST_trigger_forced", c.mask, c.buffers, 2),
                    {"halEnableBaseHV()", "halWriteActiveBaseDAC(2600)", "halUSleep(2000000)", "halReadBaseADC()"},
                    captureTrace("hal_FPGA_TEST_trigger_disc", c.mask, c.buffers, 3),
                    {"halPowerDownBase()"}}))
            << c.chip << " " << c.channel;
        EXPECT_EQ(out("triggerable_spe_dac"), kScanThreshold);
        EXPECT_EQ(halfake::unconsumed(), 0u);
    }
}

struct VerdictCase {
    const char *name;
    std::vector<uint32_t> analysed;
    int64_t hvCount;
    uint32_t width, position, realHv;
    BOOLEAN passed;
};

void PrintTo(const VerdictCase &c, std::ostream *os)
{
    *os << c.name;
}

class WaveCathodeLoneVerdict : public WaveCathodeLone, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(WaveCathodeLoneVerdict, PositionWidthAndHighVoltage)
{
    const VerdictCase &c = GetParam();
    script(c.analysed, c.hvCount);
    EXPECT_EQ(run(), c.passed);
    EXPECT_EQ(out("atwd_waveform_width"), c.width);
    EXPECT_EQ(out("atwd_waveform_position"), c.position);
    EXPECT_EQ(out("real_hv_output"), c.realHv);
    EXPECT_EQ(out("atwd_waveform_amplitude"), 40u);
    EXPECT_EQ(out("wave_rest_waveform"), 100u);
    EXPECT_EQ(waveform, c.analysed);
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(WaveCathodeLone, WaveCathodeLoneVerdict,
                         ::testing::Values(VerdictCase{"Position2Fails", pulseBetween(0, 9, 1), 2400, 9, 2, 1200, 0},
                                           VerdictCase{"Position3Passes", pulseBetween(1, 10, 2), 2400, 9, 3, 1200, 1},
                                           VerdictCase{"Position9Passes", pulseBetween(3, 12, 8), 2400, 9, 9, 1200, 1},
                                           VerdictCase{"Position10Fails", pulseBetween(4, 13, 9), 2400, 9, 10, 1200, 0},
                                           VerdictCase{"Width7Fails", pulseBetween(2, 9, 5), 2400, 7, 6, 1200, 0},
                                           VerdictCase{"Width8Passes", pulseBetween(1, 9, 5), 2400, 8, 6, 1200, 1},
                                           VerdictCase{"Width10Passes", pulseBetween(1, 11, 5), 2400, 10, 6, 1200, 1},
                                           VerdictCase{"Width11Fails", pulseBetween(0, 11, 5), 2400, 11, 6, 1200, 0},
                                           VerdictCase{"Hv1139Fails", pulseBetween(1, 10, 5), 2279, 9, 6, 1139, 0},
                                           VerdictCase{"Hv1140Fails", pulseBetween(1, 10, 5), 2280, 9, 6, 1140, 0},
                                           VerdictCase{"Hv1141Passes", pulseBetween(1, 10, 5), 2283, 9, 6, 1141, 1},
                                           VerdictCase{"Hv1259Passes", pulseBetween(1, 10, 5), 2518, 9, 6, 1259, 1},
                                           VerdictCase{"Hv1260Fails", pulseBetween(1, 10, 5), 2521, 9, 6, 1260, 0},
                                           VerdictCase{"Hv1261Fails", pulseBetween(1, 10, 5), 2522, 9, 6, 1261, 0}),
                         [](const ::testing::TestParamInfo<VerdictCase> &c) { return std::string(c.param.name); });

// Half maximum never reached after the peak: right edge 127; never before
// it: left edge 0. Of equal maxima the first is the peak.
TEST_F(WaveCathodeLone, EdgesAtTheEndsAndTheFirstOfEqualMaxima)
{
    std::vector<uint32_t> w(128, 120);
    w[0] = w[1] = 100;
    w[5] = w[9] = 140;
    script(w);
    run();
    EXPECT_EQ(out("atwd_waveform_position"), 6u);
    EXPECT_EQ(out("atwd_waveform_width"), 127u - 1u);

    halfake::reset();
    std::vector<uint32_t> v(128, 100);
    for (int i = 0; i <= 6; i++) v[static_cast<size_t>(i)] = 130;
    v[4] = 140;
    script(v);
    run();
    EXPECT_EQ(out("atwd_waveform_width"), 7u - 0u);
}

// With subtraction, samples more than 100 counts below the pedestal read 0
// and a peak below the baseline wraps the height: every sample is then
// below half maximum and the width is 0. Without subtraction the waveform
// stays as averaged over the baseline of the pedestal's truncated mean.
TEST_F(WaveCathodeLone, PedestalSubtraction)
{
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", kScanFirstCountAt504);
    halfake::pushCapture(flatCapture(300));
    halfake::pushCapture(flatCapture(150));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(waveform, std::vector<uint32_t>(128, 0));
    EXPECT_EQ(out("atwd_waveform_amplitude"), 0u - 100u);
    EXPECT_EQ(out("atwd_waveform_width"), 0u);
    EXPECT_EQ(out("atwd_waveform_position"), 1u);

    halfake::reset();
    subtract(false);
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", kScanFirstCountAt504);
    halfake::Capture pedestal = flatCapture(150);
    for (int i = 0; i < 128; i += 2) pedestal.atwd[static_cast<size_t>(i)] = 151;
    halfake::pushCapture(pedestal);
    halfake::pushCapture(readoutOf(pulseBetween(1, 10, 5), 57));
    run();
    EXPECT_EQ(out("wave_rest_waveform"), 150u);  // 150.5 truncated
    EXPECT_EQ(waveform[5], 197u);
    EXPECT_EQ(waveform[0], 157u);
    EXPECT_EQ(out("atwd_waveform_amplitude"), 47u);
}

// The pedestal and the SPE captures share one capture buffer: readouts
// that time out (no trigger ever comes) add the last pedestal capture
// again, and the pulse is flat.
TEST_F(WaveCathodeLone, TimedOutCapturesRepeatTheLastOne)
{
    set("loop_count", 3);
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", kScanFirstCountAt504);
    halfake::pushReturns("hal_FPGA_TEST_readout", {0, -1, -1, -1});
    halfake::pushCapture(readoutOf(pulseBetween(1, 10, 5), 100));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(waveform, std::vector<uint32_t>(128, 100));
    EXPECT_EQ(out("atwd_waveform_amplitude"), 0u);
    EXPECT_EQ(out("atwd_waveform_width"), 127u);
}

// 1200 V x 40 / 5000 / 8^channel: 9, 1 and 0 counts.
TEST_F(WaveCathodeLone, ExpectedAmplitudePerChannel)
{
    const uint32_t want[] = {9, 1, 0};
    for (uint32_t channel = 0; channel < 3; channel++) {
        SetUp();
        set("atwd_channel", channel);
        script(pulseBetween(1, 10, 5));
        run();
        EXPECT_EQ(out("atwd_expected_amplitude"), want[channel]) << channel;
    }
}

// A failed search powers the base down and ends the test; only the
// threshold output is written.
TEST_F(WaveCathodeLone, FailedSearchPowersTheBaseDown)
{
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", {3, 0});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(halfake::calls().back(), (halfake::Call{"halPowerDownBase", {}}));
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
    EXPECT_EQ(out("triggerable_spe_dac"), 455u);
    for (const char *name : kScalars) {
        if (std::string(name) != "triggerable_spe_dac") {
            EXPECT_EQ(out(name), kUntouched) << name;
        }
    }
    EXPECT_EQ(waveform, std::vector<uint32_t>(128, 0xAAAAAAAAu));
}

TEST_F(WaveCathodeLone, PrescanThatNeverCompletesPowersTheBaseDown)
{
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", kScanFirstCountAt504);
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(halfake::calls().back(), (halfake::Call{"halPowerDownBase", {}}));
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
    EXPECT_NE(heldError(), "");
}

// Counts of 0 would divide by zero and a channel above 3 has no slot: the
// run is refused before the board is touched, every output 0.
TEST_F(WaveCathodeLone, RefusedInputs)
{
    const Refusal cases[] = {
        {"loop_count", 0, "wave_cathode_lone: loop_count must be at least 1"},
        {"n_pedestal_waveforms", 0, "wave_cathode_lone: n_pedestal_waveforms must be at least 1"},
        {"atwd_channel", 4, "wave_cathode_lone: atwd_channel must be a channel slot 0 to 3"},
    };
    for (const Refusal &c : cases) {
        SetUp();
        expectRefused(c, {std::begin(kScalars), std::end(kScalars)}, {&waveform});
        clearError();
    }
}

}  // namespace
