// The FADC baseline test through its descriptor, against the recording fake
// HAL: its call sequence, the baseline window, the spread and RMS rules and
// the histogram that leaves sample 0 of each capture out.
#include "fadc_test_support.h"
#include "hal_fake/hal_fake.h"
#include "stream_rest_defs.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace fadctest;

constexpr uint32_t kUntouched = 0xC0FFEEu;
constexpr size_t kBins = 1024;

class StreamRest : public ModuleTest {
protected:
    StreamRest() : ModuleTest(stream_rest_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        attachArray(stream_rest_descriptor, "stream_rest_histogram", histogram);
        for (const char *name : {"stream_rest_mean", "stream_rest_rms", "stream_rest_min", "stream_rest_max"})
            set(name, kUntouched);
    }

    // Runs `loop_count` captures that all read `capture`.
    BOOLEAN runFlat(uint32_t loop_count, const halfake::Capture &capture)
    {
        halfake::setCaptureSource([capture](uint64_t) { return capture; });
        set("loop_count", loop_count);
        return run();
    }

    uint32_t histogramTotal() const { return std::accumulate(histogram.begin(), histogram.end(), 0u); }

    std::vector<uint32_t> histogram = std::vector<uint32_t>(kBins, 0xAAAAAAAAu);
};

// A capture at `base` whose samples alternate `base + up` and `base - up`
// on the first `pairs` pairs: mean `base`, RMS up x sqrt(2 pairs / 512).
halfake::Capture alternating(short base, short up, size_t pairs = kFadcSamples / 2)
{
    halfake::Capture c = fadcCapture(base);
    for (size_t i = 0; i < 2 * pairs; i += 2) {
        c.fadc[i] = static_cast<short>(base + up);
        c.fadc[i + 1] = static_cast<short>(base - up);
    }
    return c;
}

TEST_F(StreamRest, DescriptorAndTable)
{
    expectDescriptor(stream_rest_descriptor, "stream_rest", "Test the ZAV FADC baseline", 0u,
                     fadcRowsThen({
                         {"loop_count", "input", "unsignedLong", "1000000", "0", "110", "1"},
                         {"stream_rest_mean", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"stream_rest_rms", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"stream_rest_min", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"stream_rest_max", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"stream_rest_histogram", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "1024"},
                     }));
    EXPECT_EQ(stream_restInit(&stream_rest_descriptor), 1);
}

// Reference, pedestal (each settling half a second), base off, then the
// forced captures, each read at once without a completion poll.
TEST_F(StreamRest, CallSequence)
{
    set("fadc_reference_dac", 650);
    set("wave_floor_dac", 2000);
    runFlat(3, fadcCapture(180));
    EXPECT_EQ(halfake::trace(), joined({loadThenSleep(10, 650, 500000),
                                        loadThenSleep(7, 2000, 500000),
                                        {"halPowerDownBase()"},
                                        fadcCaptureTrace("hal_FPGA_TEST_trigger_forced(4)", 3)}));
}

// Flat captures at `level`: spread and RMS 0, so only the baseline decides.
struct WindowCase {
    uint32_t reference, pedestal;
    short level;
    BOOLEAN passed;
};

std::ostream &operator<<(std::ostream &o, const WindowCase &c)
{
    return o << "reference " << c.reference << ", pedestal " << c.pedestal << ", level " << c.level;
}

class BaselineWindow : public StreamRest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(BaselineWindow, EightyAroundTheExpectedInsideHundredToTwoFifty)
{
    const WindowCase &c = GetParam();
    set("fadc_reference_dac", c.reference);
    set("wave_floor_dac", c.pedestal);
    EXPECT_EQ(runFlat(2, fadcCapture(c.level)), c.passed) << c.level;
    EXPECT_EQ(out("stream_rest_mean"), static_cast<uint32_t>(c.level));
}

// Defaults: expected 184, so 104 to 249. Reference 800: expected 309, so
// 229 to 249. Reference 128, pedestal 819: x is just below 160 in double
// and 160 in single precision, so 80 to 240, cut to 101 to 240. Reference
// 0, pedestal 4095: expected -2046, nothing passes.
INSTANTIATE_TEST_SUITE_P(StreamRest, BaselineWindow,
                         ::testing::Values(WindowCase{700, 1925, 103, 0}, WindowCase{700, 1925, 104, 1},
                                           WindowCase{700, 1925, 249, 1}, WindowCase{700, 1925, 250, 0},
                                           WindowCase{800, 1925, 228, 0}, WindowCase{800, 1925, 229, 1},
                                           WindowCase{128, 819, 100, 0}, WindowCase{128, 819, 101, 1},
                                           WindowCase{128, 819, 240, 1}, WindowCase{128, 819, 241, 0},
                                           WindowCase{0, 4095, 101, 0}, WindowCase{0, 4095, 180, 0}));

// The extremes start at sample 0 of each capture, which the histogram
// leaves out: a spread of 10 passes, 11 fails, wherever the odd sample is.
TEST_F(StreamRest, SpreadTenPassesElevenFails)
{
    struct Case {
        size_t at;
        short value;
        BOOLEAN passed;
    } cases[] = {{5, 190, 1}, {5, 191, 0}, {0, 191, 0}, {511, 170, 1}, {511, 169, 0}};
    for (const Case &c : cases) {
        halfake::reset();
        EXPECT_EQ(runFlat(2, fadcCapture(180, {{c.at, c.value}})), c.passed) << c.at << " " << c.value;
        EXPECT_EQ(out("stream_rest_max") - out("stream_rest_min"), c.value > 180 ? c.value - 180u : 180u - c.value);
    }
}

// Each capture adds the whole counts of its RMS; the sum is averaged and
// reported in thousandths: below 3000 passes.
TEST_F(StreamRest, RmsInWholeCounts)
{
    // 446 samples at +-2 and 66 at +-1 around 180: RMS 1.9008.
    halfake::Capture rms19 = alternating(180, 1);
    for (size_t i = 0; i < 446; i += 2) {
        rms19.fadc[i] = 182;
        rms19.fadc[i + 1] = 178;
    }
    struct Case {
        halfake::Capture first, second;
        uint32_t rms;
        BOOLEAN passed;
    } cases[] = {
        {alternating(180, 0), alternating(180, 0), 0, 1},  // flat
        {rms19, rms19, 1000, 1},                           // 1.9 reads 1
        {alternating(180, 2), alternating(180, 2), 2000, 1},
        {alternating(180, 3), alternating(180, 3), 3000, 0},
        {alternating(180, 2), alternating(180, 3), 2000, 1},  // 2 + 3 averages to 2
        {alternating(180, 3), alternating(180, 4), 3000, 0},  // 3 + 4 averages to 3
    };
    for (const Case &c : cases) {
        halfake::reset();
        halfake::pushCapture(c.first);
        halfake::pushCapture(c.second);
        set("loop_count", 2);
        EXPECT_EQ(run(), c.passed) << c.rms;
        EXPECT_EQ(out("stream_rest_rms"), c.rms);
        EXPECT_EQ(out("stream_rest_mean"), 180u);
    }
}

// Each capture enters samples 1 to 511 by their low 10 bits: 511 x
// loop_count entries. A sample of 1024 + 180 lands in bin 180 yet counts at
// full value in the mean and the maximum.
TEST_F(StreamRest, HistogramLeavesSampleZeroOutAndMasksTenBits)
{
    EXPECT_EQ(runFlat(3, fadcCapture(180, {{0, 200}})), 0);  // spread 20 fails
    EXPECT_EQ(histogramTotal(), 511u * 3);
    EXPECT_EQ(histogram[180], 511u * 3);
    EXPECT_EQ(histogram[200], 0u);
    EXPECT_EQ(out("stream_rest_max"), 200u);

    halfake::reset();
    EXPECT_EQ(runFlat(1, fadcCapture(180, {{7, 1024 + 180}})), 0);
    EXPECT_EQ(histogram[180], 511u);
    EXPECT_EQ(out("stream_rest_max"), 1204u);
    EXPECT_EQ(out("stream_rest_mean"), 182u);  // (512 x 180 + 1024) / 512
}

// Capture means and their average both drop the remainder.
TEST_F(StreamRest, MeansTruncate)
{
    halfake::pushCapture(fadcCapture(180, {{3, 691}}));  // sum 512 x 180 + 511: mean 180
    halfake::pushCapture(fadcCapture(181));
    set("loop_count", 2);
    run();
    EXPECT_EQ(out("stream_rest_mean"), 180u);  // (180 + 181) / 2
}

// loop_count 0 would divide by zero: refused before the board is touched,
// every output 0, the reason in the error holder.
TEST_F(StreamRest, ZeroLoopCountIsRefused)
{
    expectZeroLoopCountRefused(stream_rest_descriptor, "stream_rest: loop_count must be at least 1",
                               {"stream_rest_mean", "stream_rest_rms", "stream_rest_min", "stream_rest_max"},
                               histogram);
}

}  // namespace
