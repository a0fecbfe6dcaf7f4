// The ATWD clock test through its descriptor, against the recording fake
// HAL, and its period finding: the oscillator on channel 3, two averaged
// measurements 500 sampling-speed counts apart, the autocorrelation's first
// peak, the extrapolation to 300 MHz and the verdict's three windows.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_tick_kick_defs.h"
#include "wave_tick_kick_period.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace atwdtest;

// A square wave of `period` samples (even) between `low` and low + `swing`.
halfake::Capture clock(int period, short swing = 400, short low = 200)
{
    halfake::Capture c = flatCapture(low);
    for (size_t k = 0; k < c.atwd.size(); k++)
        if (static_cast<int>(k) % period < period / 2) c.atwd[k] = static_cast<short>(low + swing);
    return c;
}

std::vector<uint32_t> asValues(const halfake::Capture &c)
{
    return std::vector<uint32_t>(c.atwd.begin(), c.atwd.end());
}

class WaveTickKick : public ModuleTest {
protected:
    WaveTickKick() : ModuleTest(wave_tick_kick_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        setDacInputs(wave_tick_kick_descriptor);
        set("loop_count", 1);
        param("atwd_clock1x_waveform")->value.intArrayValue = waveform.data();
    }
    // One capture for each measurement, at the nominal and the faster speed.
    BOOLEAN runOn(const halfake::Capture &first, const halfake::Capture &second) const
    {
        halfake::pushCapture(first);
        halfake::pushCapture(second);
        return run();
    }

    std::vector<uint32_t> waveform = std::vector<uint32_t>(128, 0xAAAAAAAAu);
};

TEST_F(WaveTickKick, DescriptorAndTable)
{
    const char *u = "unsignedInt";
    expectDescriptor(wave_tick_kick_descriptor, "wave_tick_kick",
                     "Determine ATWD sampling speed parameters from clock 1X input", 4u,
                     dacRowsThen({
                         {"atwd_chip_a_or_b", "input", u, "1", "0", "1", "1"},
                         {"loop_count", "input", u, "1000000", "1", "1000", "1"},
                         {"atwd_clock1x_amplitude", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_sampling_speed_MHz", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_sampling_speed_dac_300MHz", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_clock1x_waveform", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "128"},
                     }));
    EXPECT_EQ(wave_tick_kickInit(&wave_tick_kick_descriptor), 1);
}

// The DACs, the prescan, the oscillator on the multiplexer and 100 us; the
// first average of channel 3; the sampling speed 500 higher and 10 ms; the
// second average.
TEST_F(WaveTickKick, CallSequencePerChip)
{
    const ChipCase cases[] = {{1, 3, 1, 0x88}, {0, 3, 2, 0x88}};
    for (const ChipCase &c : cases) {
        SetUp();
        set("atwd_chip_a_or_b", c.chip);
        set("loop_count", 2);
        run();
        const std::string speed = "halWriteDAC(" + std::to_string(c.chipA() ? 0 : 4) + ", 1350)";
        EXPECT_EQ(halfake::trace(), joined({dacLoadTrace(c.chipA()),
                                            prescanTrace(c.mask),
                                            {"halSelectAnalogMuxInput(0)", "halUSleep(100)"},
                                            captureTrace("hal_FPGA_TEST_trigger_forced", c.mask, c.buffers, 2),
                                            {speed, "halUSleep(10000)"},
                                            captureTrace("hal_FPGA_TEST_trigger_forced", c.mask, c.buffers, 2)}))
            << c.chip;
    }
}

// c = 10, 0, 4, 8, 6, ...: first 0 at index 1, climb 0, 4, 8, drop at 4;
// the parabola through 4, 8, 6 at 2, 3, 4 peaks at 2 + 7/6.
TEST(FindFirstPeak, WorkedValuesAndNoPeak)
{
    std::vector<uint32_t> c(128, 1);
    c[0] = 10;
    c[1] = 0;
    c[2] = 4;
    c[3] = 8;
    c[4] = 6;
    EXPECT_FLOAT_EQ(findFirstPeak(c.data()), 2.0f + 7.0f / 6.0f);

    std::vector<uint32_t> none(128, 5);
    EXPECT_EQ(findFirstPeak(none.data()), -1.0f);  // no value is 0
    none[0] = 0;
    EXPECT_EQ(findFirstPeak(none.data()), -1.0f);  // the first value is 0
    std::vector<uint32_t> rising(128, 0);
    rising[0] = 9;
    for (int i = 2; i < 128; i++) rising[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    EXPECT_EQ(findFirstPeak(rising.data()), -1.0f);  // climbs to the end
    rising[127] = 0;
    EXPECT_EQ(findFirstPeak(rising.data()), -1.0f);  // drops only at 127
    rising[126] = 0;
    // Through 124, 125, 0 at 124, 125, 126: b = 64, a = -63.
    EXPECT_FLOAT_EQ(findFirstPeak(rising.data()), 124.0f - 64.0f / (2.0f * -63.0f));
}

// A square wave of 16 samples a period: the autocorrelation peaks exactly
// at 16, 320 MHz; a flat record has no peak: the low 32 bits of -20 MHz.
TEST(FindPeriod, SquareWaveAndFlatRecord)
{
    EXPECT_EQ(findPeriod(asValues(clock(16)).data()), 320000000u);
    EXPECT_EQ(findPeriod(asValues(clock(32)).data()), 640000000u);
    EXPECT_EQ(findPeriod(std::vector<uint32_t>(128, 300).data()), 4274967296u);
}

struct VerdictCase {
    const char *name;
    uint32_t speedDac;
    halfake::Capture first, second;
    uint32_t amplitude, mhz, dac300;
    BOOLEAN passed;
};

void PrintTo(const VerdictCase &c, std::ostream *os)
{
    *os << c.name;
}

class WaveTickKickVerdict : public WaveTickKick, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(WaveTickKickVerdict, AmplitudeRateAndSettingFor300MHz)
{
    const VerdictCase &c = GetParam();
    set("atwd_sampling_speed_dac", c.speedDac);
    EXPECT_EQ(runOn(c.first, c.second), c.passed);
    EXPECT_EQ(out("atwd_clock1x_amplitude"), c.amplitude);
    EXPECT_EQ(out("atwd_sampling_speed_MHz"), c.mhz);
    EXPECT_EQ(out("atwd_sampling_speed_dac_300MHz"), c.dac300);
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

// 320 MHz and 640 MHz 500 counts apart: 640000 Hz a count, 300 MHz 31.25
// counts below the first setting (+ 0.5, truncated).
INSTANTIATE_TEST_SUITE_P(
    WaveTickKick, WaveTickKickVerdict,
    ::testing::Values(VerdictCase{"Nominal", 850, clock(16), clock(32), 400, 320, 819, 1},
                      VerdictCase{"Amplitude249Fails", 850, clock(16, 249), clock(32), 249, 320, 819, 0},
                      VerdictCase{"Amplitude250Passes", 850, clock(16, 250), clock(32), 250, 320, 819, 1},
                      VerdictCase{"Amplitude800Passes", 850, clock(16, 800), clock(32), 800, 320, 819, 1},
                      VerdictCase{"Amplitude801Fails", 850, clock(16, 801), clock(32), 801, 320, 819, 0},
                      VerdictCase{"Setting4094Passes", 4125, clock(16), clock(32), 400, 320, 4094, 1},
                      VerdictCase{"Setting4095Fails", 4126, clock(16), clock(32), 400, 320, 4095, 0},
                      VerdictCase{"NegativeSettingWrapsAndFails", 10, clock(16), clock(32), 400, 320,
                                  static_cast<uint32_t>(-20), 0},
                      VerdictCase{"EqualRatesGiveNoSetting", 850, clock(16), clock(16), 400, 320, UINT32_MAX, 0},
                      VerdictCase{"RateBelowTheWindowFails", 850, clock(8), clock(16), 400, 160, 1288, 0},
                      VerdictCase{"FlatRecordFails", 850, flatCapture(300), flatCapture(300), 0, 4274, UINT32_MAX, 0}),
    [](const ::testing::TestParamInfo<VerdictCase> &c) { return std::string(c.param.name); });

// The reported waveform is the first measurement's average, reversed.
TEST_F(WaveTickKick, ReportsTheFirstAverageReversed)
{
    halfake::Capture first = clock(16);
    first.atwd[0] = 900;
    runOn(first, clock(32));
    EXPECT_EQ(waveform[127], 900u);
    EXPECT_EQ(waveform[126], 600u);
    EXPECT_EQ(waveform[127 - 8], 200u);
}

TEST_F(WaveTickKick, ZeroLoopCountRefused)
{
    expectRefused({"loop_count", 0, "wave_tick_kick: loop_count must be at least 1"}, {"atwd_sampling_speed_MHz"},
                  {&waveform});
}

}  // namespace
