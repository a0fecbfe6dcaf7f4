// The ATWD pedestal sweep test through its descriptor, against the recording
// fake HAL: the sweep, the reference points of both methods, the gain and
// linearity windows, and the refusal of inputs that leave the sweep.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_floor_glide_kick_defs.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace atwdtest;

constexpr uint32_t kUntouched = 0xDEADBEEFu;

struct Inputs {
    uint32_t pedestal = 1925;
    uint32_t clamp = 0;
    uint32_t range_mv = 1000;
    uint32_t chip = 1;
    uint32_t channel = 0;
};

struct Outputs {
    BOOLEAN passed = 0;
    uint32_t half = 0, full = 0, linearity = 0;
    std::vector<uint32_t> sweep;
    std::string error;  // the error holder's text after the run
};

uint32_t &param(const char *name)
{
    return intParam(wave_floor_glide_kick_descriptor, name);
}

// Sets the inputs (other DACs at their defaults), attaches a sweep buffer
// pre-filled with kUntouched and scalar outputs holding 12345, and runs.
Outputs run(const Inputs &in)
{
    setDacInputs(wave_floor_glide_kick_descriptor, in.pedestal);
    param("atwd_ch0_clamp") = in.clamp;
    param("atwd_chip_a_or_b") = in.chip;
    param("atwd_channel") = in.channel;
    param("full_range_mv") = in.range_mv;
    for (const char *name : {"half_range_counts_per_volt", "full_range_counts_per_volt", "linearity_pedestal_percent"})
        param(name) = 12345;
    Outputs out;
    out.sweep.assign(4096, kUntouched);
    attachArray(wave_floor_glide_kick_descriptor, "wave_floor_glide_kick", out.sweep);
    out.passed = wave_floor_glide_kick_descriptor.entryPt(&wave_floor_glide_kick_descriptor);
    out.half = param("half_range_counts_per_volt");
    out.full = param("full_range_counts_per_volt");
    out.linearity = param("linearity_pedestal_percent");
    out.error = heldError();
    clearError();
    return out;
}

// The prescan reads nothing, so readout n is the capture at setting n: every
// sample reads `base`, except at the settings listed in `points`.
void curve(short base, std::map<uint32_t, short> points)
{
    halfake::setCaptureSource([=](uint64_t n) {
        auto it = points.find(static_cast<uint32_t>(n));
        return flatCapture(it == points.end() ? base : it->second);
    });
}

class WaveFloorGlideKick : public ::testing::Test {
protected:
    void SetUp() override { startClean(wave_floor_glide_kick_descriptor); }
};

TEST_F(WaveFloorGlideKick, DescriptorAndTable)
{
    expectDescriptor(wave_floor_glide_kick_descriptor, "wave_floor_glide_kick", "ATWD Pedestal Sweep", 0u,
                     dacRowsThen({
                         {"atwd_ch0_clamp", "input", "unsignedInt", "4095", "0", "0", "1"},
                         {"atwd_chip_a_or_b", "input", "unsignedInt", "1", "0", "1", "1"},
                         {"atwd_channel", "input", "unsignedInt", "2", "0", "0", "1"},
                         {"full_range_mv", "input", "unsignedInt", "2349", "1", "1000", "1"},
                         {"half_range_counts_per_volt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"full_range_counts_per_volt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"linearity_pedestal_percent", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"wave_floor_glide_kick", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "4096"},
                     }));
}

// DACs, base off, prescan, then per setting: pedestal DAC, forced trigger,
// readout of the one channel. The pedestal DAC is left at 4095.
TEST_F(WaveFloorGlideKick, CallSequencePerChip)
{
    const ChipCase cases[] = {{1, 1, 1, 0x22}, {0, 0, 2, 0x11}};
    for (const ChipCase &c : cases) {
        halfake::reset();
        run({1925, 0, 1000, c.chip, c.channel});
        std::vector<std::string> want = joined({dacLoadTrace(c.chipA()), {"halPowerDownBase()"}, prescanTrace(c.mask)});
        const std::string mask = std::to_string(c.mask);
        for (int v = 0; v < 4096; v++) {
            want.push_back("halWriteDAC(7, " + std::to_string(v) + ")");
            want.push_back("hal_FPGA_TEST_trigger_forced(" + mask + ")");
            want.push_back("hal_FPGA_TEST_readout(" + std::to_string(c.buffers) + ", 128, 0, 0, " + mask + ")");
        }
        EXPECT_EQ(halfake::trace(), want) << "chip " << c.chip;
        EXPECT_EQ(halfake::lastDAC(7), 4095);
    }
}

// Element v is the sum of the capture at setting v, samples widened with
// their sign, divided by 128 with the remainder dropped.
TEST_F(WaveFloorGlideKick, SweepWritesEveryElement)
{
    halfake::setCaptureSource([](uint64_t n) {
        std::vector<short> samples(128);
        for (int j = 0; j < 128; j++) samples[j] = static_cast<short>(n == 0 ? -1 : 1000 - n / 5 + j % 2);
        return halfake::Capture{samples, {}};
    });
    Outputs out = run({});
    EXPECT_EQ(out.sweep[0], (0x100000000u - 128u) / 128u);
    for (uint32_t v = 1; v < 4096; v++) ASSERT_EQ(out.sweep[v], 1000 - v / 5) << v;
}

// p 1925, R 1000: nominal 2349 mV; half point 1515 (1849 mV), full point
// 1105 (1348 mV). Only those settings read differently from the nominal.
TEST_F(WaveFloorGlideKick, FullRangeMethodReadsTheWorkedPoints)
{
    curve(100, {{1515, 100 + 250}, {1105, 100 + 500}});
    Outputs out = run({});
    EXPECT_EQ(out.half, 500u);       // 250 * 1000 / (2349 - 1849)
    EXPECT_EQ(out.full, 499u);       // 500 * 1000 / (2349 - 1348) = 499.5
    EXPECT_EQ(out.linearity, 100u);  // 500 * 100 / 499
    EXPECT_EQ(out.passed, 1);
}

// R is halved in floating point: R 1001 puts the half point at
// 1925 - 410.0096 = 1514.99, truncated to 1514, and the full point at 1104.
TEST_F(WaveFloorGlideKick, OddRangeIsHalvedExactly)
{
    curve(100, {{1514, 100 + 250}, {1104, 100 + 500}});
    Outputs out = run({1925, 0, 1001});
    EXPECT_EQ(out.half, 499u);  // 250 * 1000 / (2349 - 1848)
    EXPECT_EQ(out.full, 499u);  // 500 * 1000 / (2349 - 1347)
}

// Full-range gain = rise at 1105 * 1000 / 1001; half-range gain = 2 x rise
// at 1515.
TEST_F(WaveFloorGlideKick, FullRangeGainWindow)
{
    struct Case {
        short full_rise, half_rise;
        uint32_t full, linearity;
        BOOLEAN passed;
    } cases[] = {
        {401, 200, 400, 100, 0},
        {402, 200, 401, 99, 1},
        {700, 350, 699, 100, 1},
        {701, 350, 700, 100, 0},
    };
    for (const Case &c : cases) {
        halfake::reset();
        curve(100, {{1515, static_cast<short>(100 + c.half_rise)}, {1105, static_cast<short>(100 + c.full_rise)}});
        Outputs out = run({});
        EXPECT_EQ(out.full, c.full);
        EXPECT_EQ(out.linearity, c.linearity) << c.full;
        EXPECT_EQ(out.passed, c.passed) << c.full;
    }
}

TEST_F(WaveFloorGlideKick, LinearityWindow)
{
    struct Case {
        short half_rise;
        uint32_t half, linearity;
        BOOLEAN passed;
    } cases[] = {
        {225, 450, 90, 0},
        {228, 456, 91, 1},
        {273, 546, 109, 1},
        {275, 550, 110, 0},
    };
    for (const Case &c : cases) {
        halfake::reset();
        curve(100, {{1515, static_cast<short>(100 + c.half_rise)}, {1105, 100 + 501}});
        Outputs out = run({});
        EXPECT_EQ(out.full, 500u);
        EXPECT_EQ(out.half, c.half);
        EXPECT_EQ(out.linearity, c.linearity);
        EXPECT_EQ(out.passed, c.passed) << c.linearity;
    }
}

// A reading that rises with the setting (v / 4: 481 at the nominal, 378 and
// 276 at the points) makes both differences wrap to huge gains; the half
// gain does not fit 32 bits and is stored as 4294967295.
TEST_F(WaveFloorGlideKick, RisingCurveWrapsAndFails)
{
    halfake::setCaptureSource([](uint64_t n) { return flatCapture(static_cast<short>(n / 4)); });
    Outputs out = run({});
    EXPECT_EQ(out.half, 0xFFFFFFFFu);
    EXPECT_EQ(out.full, 4290676414u);  // (2^32 - 205) * 1000 / 1001
    EXPECT_EQ(out.passed, 0);
}

// Clamp 100: level 244.14 mV, m 200, m2 100. Half point p + m = 2125 at
// 122 mV, full point m = 200 at 244 mV; nominal 2349 mV.
TEST_F(WaveFloorGlideKick, ClampMethod)
{
    curve(100, {{2125, 100 + 1337}, {200, 100 + 1263}});
    Outputs out = run({1925, 100, 1000});
    EXPECT_EQ(out.half, 600u);  // 1337000 / (2349 - 122) = 600.36
    EXPECT_EQ(out.full, 600u);  // 1263000 / (2349 - 244) = 600
    EXPECT_EQ(out.linearity, 100u);
    EXPECT_EQ(out.passed, 1);
}

// Inputs whose points leave 0..4095, or whose point voltage equals the
// nominal one, are refused before the board is touched: the three figures
// read 0, the sweep is not written and the error holder names the input.
TEST_F(WaveFloorGlideKick, UnsafeInputsAreRefused)
{
    const std::string range = "wave_floor_glide_kick: full_range_mv puts a reference point outside the sweep 0..4095";
    const std::string clamp = "wave_floor_glide_kick: atwd_ch0_clamp puts a reference point outside the sweep 0..4095";
    const std::string flat =
        "wave_floor_glide_kick: a reference point lies at the nominal pedestal voltage, leaving no "
        "voltage difference for a gain";
    struct Case {
        uint32_t pedestal, clamp, range_mv;
        const char *why;
        std::string error;
    } cases[] = {
        {1925, 0, 2352, "full point -1", range},
        {100, 0, 1000, "half point below 0", range},
        {1925, 0, 0, "no voltage difference", flat},
        {1925, 0, 0xFFFFFFFFu, "huge range", range},
        {4096, 0, 1000, "nominal outside the sweep",
         "wave_floor_glide_kick: wave_floor_dac lies outside the sweep 0..4095"},
        {1925, 2048, 1000, "clamp point 4096", clamp},
        {1926, 1085, 1000, "clamp half point 4096", clamp},
        {1925, 0xFFFFFFFFu, 1000, "huge clamp", clamp},
        {1000, 1000, 1000, "clamp half voltage equals nominal", flat},
        {1000, 500, 1000, "clamp level equals nominal", flat},
    };
    for (const Case &c : cases) {
        halfake::reset();
        Outputs out = run({c.pedestal, c.clamp, c.range_mv});
        EXPECT_EQ(out.passed, 0) << c.why;
        EXPECT_TRUE(halfake::calls().empty()) << c.why;
        EXPECT_EQ(out.half, 0u) << c.why;
        EXPECT_EQ(out.full, 0u) << c.why;
        EXPECT_EQ(out.linearity, 0u) << c.why;
        EXPECT_EQ(out.sweep, std::vector<uint32_t>(4096, kUntouched)) << c.why;
        EXPECT_EQ(out.error, c.error) << c.why;
    }
}

// The last points inside the sweep are measured: R 2351 puts the full point
// at -0.94, truncated to 0; clamp 1085 puts the half point at 4095.
TEST_F(WaveFloorGlideKick, EdgePointsInsideTheSweepAreMeasured)
{
    struct Case {
        uint32_t clamp, range_mv, point;
    } cases[] = {{0, 2351, 0}, {1085, 1000, 4095}};
    for (const Case &c : cases) {
        halfake::reset();
        curve(100, {{c.point, 0}});
        Outputs out = run({1925, c.clamp, c.range_mv});
        EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 4096u) << c.point;
        EXPECT_EQ(out.sweep[c.point], 0u) << c.point;
        EXPECT_NE(c.clamp == 0 ? out.full : out.half, 0u) << c.point;
    }
}

// The base goes off before the prescan; a prescan capture that never
// completes stops the test before the sweep.
TEST_F(WaveFloorGlideKick, PrescanThatNeverCompletesFailsBeforeTheSweep)
{
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    Outputs out = run({});
    EXPECT_EQ(out.passed, 0);
    EXPECT_EQ(halfake::countOf("halPowerDownBase"), 1u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
    EXPECT_EQ(halfake::lastDAC(7), 1925);
    EXPECT_EQ(out.full, 0u);
    EXPECT_EQ(out.sweep, std::vector<uint32_t>(4096, kUntouched));
}

}  // namespace
