// The ATWD pedestal noise test through its descriptor, against the recording
// fake HAL: the call sequence, the first-series pedestal, the deviation
// maxima and histogram, and the boundaries of the noise window.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_floor_jitter_defs.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace atwdtest;

constexpr uint32_t kUndefined = 0xFFFFFFFFu;

struct Inputs {
    uint32_t chip = 1;
    uint32_t channel = 0;
    uint32_t loop_count = 1;
};

struct Outputs {
    BOOLEAN passed = 0;
    uint32_t positive_max = 0, negative_max = 0, rms = 0, mean = 0;
    std::vector<uint32_t> histogram;
    std::string error;  // the error holder's text after the run
};

uint32_t &param(const char *name)
{
    return intParam(wave_floor_jitter_descriptor, name);
}

// Sets the inputs (DACs at their defaults), attaches a histogram buffer
// pre-filled with 7 and scalar outputs holding 12345, and runs the test.
Outputs run(const Inputs &in)
{
    setDacInputs(wave_floor_jitter_descriptor);
    param("atwd_chip_a_or_b") = in.chip;
    param("atwd_channel") = in.channel;
    param("loop_count") = in.loop_count;
    for (const char *name : {"noise_positive_max", "noise_negative_max", "noise_rms", "noise_mean"})
        param(name) = 12345;
    Outputs out;
    out.histogram.assign(201, 7);
    attachArray(wave_floor_jitter_descriptor, "error_histogram", out.histogram);
    out.passed = wave_floor_jitter_descriptor.entryPt(&wave_floor_jitter_descriptor);
    out.positive_max = param("noise_positive_max");
    out.negative_max = param("noise_negative_max");
    out.rms = param("noise_rms");
    out.mean = param("noise_mean");
    out.error = heldError();
    clearError();
    return out;
}

// The first series of loop_count captures reads `pedestal`; the second reads
// `second` (capture i of that series is second(i)).
void script(uint32_t loop_count, halfake::Capture pedestal, std::function<halfake::Capture(uint64_t)> second)
{
    halfake::setCaptureSource([=](uint64_t n) { return n < loop_count ? pedestal : second(n - loop_count); });
}

// A second-series capture: the pedestal 500 plus the listed deviations at
// the first positions, 0 elsewhere.
halfake::Capture deviations(const std::vector<short> &devs)
{
    halfake::Capture c = flatCapture(500);
    for (size_t j = 0; j < devs.size(); j++) c.atwd[j] = static_cast<short>(500 + devs[j]);
    return c;
}

class WaveFloorJitter : public ::testing::Test {
protected:
    void SetUp() override { startClean(wave_floor_jitter_descriptor); }
};

TEST_F(WaveFloorJitter, DescriptorAndTable)
{
    expectDescriptor(wave_floor_jitter_descriptor, "wave_floor_jitter", "ATWD Pedestal Noise", 0u,
                     dacRowsThen({
                         {"atwd_chip_a_or_b", "input", "unsignedInt", "1", "0", "1", "1"},
                         {"atwd_channel", "input", "unsignedInt", "2", "0", "0", "1"},
                         {"loop_count", "input", "unsignedInt", "1000000", "1", "1000", "1"},
                         {"noise_positive_max", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"noise_negative_max", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"noise_rms", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"noise_mean", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"error_histogram", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "201"},
                     }));
}

// DACs of the selected bank in the shared order, the prescan, then two
// series of forced captures in the shared readout form.
TEST_F(WaveFloorJitter, CallSequencePerChip)
{
    const ChipCase cases[] = {{1, 0, 1, 0x11}, {0, 2, 2, 0x44}};
    for (const ChipCase &c : cases) {
        halfake::reset();
        run({c.chip, c.channel, 2});
        EXPECT_EQ(halfake::trace(), joined({dacLoadTrace(c.chipA()), prescanTrace(c.mask),
                                            captureTrace("hal_FPGA_TEST_trigger_forced", c.mask, c.buffers, 4)}))
            << "chip " << c.chip;
    }
}

TEST_F(WaveFloorJitter, IdenticalCapturesPassCentred)
{
    halfake::Capture shape = flatCapture(0);
    for (int j = 0; j < 128; j++) shape.atwd[j] = static_cast<short>(400 + j);
    script(3, shape, [=](uint64_t) { return shape; });
    Outputs out = run({1, 0, 3});
    EXPECT_EQ(out.passed, 1);
    EXPECT_EQ(out.histogram[100], 384u);
    EXPECT_EQ(std::accumulate(out.histogram.begin(), out.histogram.end(), 0u), 384u);
    EXPECT_EQ(out.mean, 100000u);
    EXPECT_EQ(out.rms, 0u);
    EXPECT_EQ(out.positive_max, 0u);
    EXPECT_EQ(out.negative_max, 0u);
}

// The pedestal is the unsigned average of the first series, remainder
// dropped: 500 and 503 average to 501, so later captures of 501 deviate 0.
TEST_F(WaveFloorJitter, PedestalDropsTheRemainder)
{
    halfake::pushCapture(flatCapture(500));
    halfake::pushCapture(flatCapture(503));
    halfake::pushCapture(flatCapture(501));
    halfake::pushCapture(flatCapture(501));
    Outputs out = run({1, 0, 2});
    EXPECT_EQ(out.histogram[100], 256u);
    EXPECT_EQ(out.passed, 1);
}

TEST_F(WaveFloorJitter, SingleDeviations)
{
    struct Case {
        short d;
        uint32_t positive, negative;
        int bin;  // -1: not histogrammed
        BOOLEAN passed;
    } cases[] = {
        {9, 9, 0, 109, 1},     {10, 10, 0, 110, 0},   {-9, 0, 9, 91, 1},    {-10, 0, 10, 90, 0},  {150, 150, 0, -1, 0},
        {-150, 0, 150, -1, 0}, {100, 100, 0, 200, 0}, {-100, 0, 100, 0, 0}, {101, 101, 0, -1, 0},
    };
    for (const Case &c : cases) {
        halfake::reset();
        script(1, flatCapture(500), [=](uint64_t) { return deviations({c.d}); });
        Outputs out = run({1, 0, 1});
        EXPECT_EQ(out.positive_max, c.positive) << c.d;
        EXPECT_EQ(out.negative_max, c.negative) << c.d;
        uint32_t counted = std::accumulate(out.histogram.begin(), out.histogram.end(), 0u);
        EXPECT_EQ(counted, c.bin < 0 ? 127u : 128u) << c.d;
        EXPECT_EQ(out.histogram[100], 127u) << c.d;
        if (c.bin >= 0) {
            EXPECT_EQ(out.histogram[c.bin], 1u) << c.d;
        }
        EXPECT_EQ(out.passed, c.passed) << c.d;
    }
}

// Every deviation equal: the mean bin sits at 100 + d, the spread at 0.
TEST_F(WaveFloorJitter, MeanBoundsAreExclusive)
{
    struct Case {
        short d;
        uint32_t mean;
        BOOLEAN passed;
    } cases[] = {{-5, 95000, 0}, {-4, 96000, 1}, {4, 104000, 1}, {5, 105000, 0}};
    for (const Case &c : cases) {
        halfake::reset();
        script(1, flatCapture(500), [=](uint64_t) { return flatCapture(static_cast<short>(500 + c.d)); });
        Outputs out = run({1, 0, 1});
        EXPECT_EQ(out.mean, c.mean) << c.d;
        EXPECT_EQ(out.rms, 0u) << c.d;
        EXPECT_EQ(out.passed, c.passed) << c.d;
    }
}

// 62 x +2, 62 x -2, +3, 3 x -1: mean 100, sum of squares 508 = 4 x 127, so
// the spread is exactly 2.0 bins and fails; without the last four it passes.
TEST_F(WaveFloorJitter, SpreadOfTwoFails)
{
    std::vector<short> two(124);
    for (size_t j = 0; j < two.size(); j++) two[j] = j % 2 ? -2 : 2;
    std::vector<short> exact = two;
    exact.insert(exact.end(), {3, -1, -1, -1});

    script(1, flatCapture(500), [=](uint64_t) { return deviations(exact); });
    Outputs out = run({1, 0, 1});
    EXPECT_EQ(out.mean, 100000u);
    EXPECT_EQ(out.rms, 2000u);
    EXPECT_EQ(out.positive_max, 3u);
    EXPECT_EQ(out.negative_max, 2u);
    EXPECT_EQ(out.passed, 0);

    halfake::reset();
    script(1, flatCapture(500), [=](uint64_t) { return deviations(two); });
    out = run({1, 0, 1});
    EXPECT_EQ(out.rms, 1976u);
    EXPECT_EQ(out.passed, 1);
}

// Fewer than two deviations inside +-100 leave mean and spread undefined:
// the test fails and reports both as 4294967295.
TEST_F(WaveFloorJitter, TooFewHistogrammedDeviationsFail)
{
    for (size_t inside : {0u, 1u}) {
        halfake::reset();
        script(1, flatCapture(500), [=](uint64_t) {
            halfake::Capture c = flatCapture(500 + 200);
            for (size_t j = 0; j < inside; j++) c.atwd[j] = 500;
            return c;
        });
        Outputs out = run({1, 0, 1});
        EXPECT_EQ(out.passed, 0) << inside;
        EXPECT_EQ(out.mean, kUndefined) << inside;
        EXPECT_EQ(out.rms, kUndefined) << inside;
        EXPECT_EQ(out.positive_max, 200u) << inside;
        EXPECT_EQ(out.histogram[100], inside) << inside;
    }
}

// A loop_count of 0 would divide by zero: refused before the board is
// touched, with zeroed maxima and histogram, undefined figures and the
// reason in the error holder.
TEST_F(WaveFloorJitter, ZeroLoopCountIsRefused)
{
    Outputs out = run({1, 0, 0});
    EXPECT_EQ(out.passed, 0);
    EXPECT_EQ(out.error, "wave_floor_jitter: loop_count must be at least 1");
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(out.positive_max, 0u);
    EXPECT_EQ(out.negative_max, 0u);
    EXPECT_EQ(out.mean, kUndefined);
    EXPECT_EQ(out.rms, kUndefined);
    EXPECT_EQ(out.histogram, std::vector<uint32_t>(201, 0));
}

TEST_F(WaveFloorJitter, PrescanThatNeverCompletesFailsBeforeMeasuring)
{
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    Outputs out = run({1, 0, 2});
    EXPECT_EQ(out.passed, 0);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_forced"), 1u);
    EXPECT_EQ(out.mean, kUndefined);
    EXPECT_EQ(out.rms, kUndefined);
    EXPECT_EQ(out.histogram, std::vector<uint32_t>(201, 0));
}

}  // namespace
