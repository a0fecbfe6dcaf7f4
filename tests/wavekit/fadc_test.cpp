// The FADC utilities of waveKit: the readout form, capture means, the
// pulser tests' baseline, the averaged pulse, its peak, height and width,
// and their verdict.
#include "hal_fake/hal_fake.h"
#include "waveKit.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the FADC helpers in two ways: the capture helpers run against the recording fake HAL,
// with samples and return codes queued first and the call trace read afterwards, while the
// arithmetic helpers get literal inputs. The stages build on one another, from capture means to a
// baseline, to an averaged pulse whose baseline reads 100, to a measured height, width and
// position, to a verdict. Each stage is fed by hand here, so a wrong number points at one of them.
// The fake's queues and trace are shared between tests, hence the reset in the fixture.
class WaveKitFadc : public ::testing::Test {
protected:
    void SetUp() override { halfake::reset(); }
};

// 512 values at 100 (the baseline of an averaged pulse), but for `at`.
std::vector<uint32_t> shifted(const std::vector<std::pair<size_t, uint32_t>> &at)
{
    std::vector<uint32_t> w(FADC_SAMPLES, 100);
    // Indices go unchecked into the vector, so they must stay below FADC_SAMPLES; a repeated index
    // keeps its last value.
    for (const auto &[i, v] : at) w[i] = v;
    return w;
}

TEST_F(WaveKitFadc, ReadoutFormAndForcedCapture)
{
    std::vector<short> samples(FADC_SAMPLES, -7);
    halfake::pushCapture({{}, std::vector<short>(FADC_SAMPLES, 181)});
    halfake::pushReturn("hal_FPGA_TEST_readout", 0);
    halfake::pushReturn("hal_FPGA_TEST_readout", -1);
    EXPECT_EQ(captureFADCForced(samples.data()), 0);
    EXPECT_EQ(samples, std::vector<short>(FADC_SAMPLES, 181));
    EXPECT_EQ(readoutFADC(samples.data()), -1);
    EXPECT_EQ(halfake::trace(),
              (std::vector<std::string>{"hal_FPGA_TEST_trigger_forced(4)", "hal_FPGA_TEST_readout(0, 0, 1, 512, 4)",
                                        "hal_FPGA_TEST_readout(0, 0, 1, 512, 4)"}));
    // Two readout calls were traced but one filled the buffer: the readout that returned -1
    // delivered no samples.
    ASSERT_EQ(halfake::readoutFills().size(), 1u);
    EXPECT_EQ(halfake::readoutFills()[0].slot, halfake::kFadcSlot);
    EXPECT_EQ(halfake::readoutFills()[0].samples, FADC_SAMPLES + 0u);
}

// The mean drops the remainder; the baseline is the truncated mean of ten
// truncated capture means.
TEST_F(WaveKitFadc, MeansAndBaselineTruncate)
{
    std::vector<short> samples(FADC_SAMPLES, 180);
    // The sum is 512 x 180 + 511, one short of the next whole mean, so 180 comes back; one count
    // more gives 181.
    samples[9] = 180 + 511;
    EXPECT_EQ(fadcCaptureMean(samples.data()), 180u);
    samples[9] = 180 + 512;
    EXPECT_EQ(fadcCaptureMean(samples.data()), 181u);

    halfake::setCaptureSource([](uint64_t n) {
        return halfake::Capture{{}, std::vector<short>(FADC_SAMPLES, static_cast<short>(n < 9 ? 180 : 189))};
    });
    EXPECT_EQ(measureFADCBaseline(samples.data()), 180u);  // (9 x 180 + 189) / 10 = 180.9
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_forced"), 10u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 10u);
    // The baseline goes from trigger straight to readout; a completion poll added there would fail
    // this count.
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout_done"), 0u);
}

// a = sum / count (remainder dropped); the baseline reads 100; what lies
// more than 100 below it reads 0.
TEST_F(WaveKitFadc, AveragedPulseShiftsTheBaselineToHundred)
{
    // Three captures summed: 540 / 3 = 180, and 180 + 100 - 180 = 100. Sample 1 is 566 / 3 = 188,
    // which becomes 108.
    std::vector<int32_t> sum(FADC_SAMPLES, 3 * 180);
    sum[1] = 3 * 188 + 2;  // 188.67
    sum[2] = 3 * 80;       // a + 100 = 180: exactly the baseline's reach
    // 79 + 100 - 180 is -1, which would wrap to a huge value in an unsigned sample, so it has to
    // be clamped to 0.
    sum[3] = 3 * 79;       // a + 100 < 180
    std::vector<uint32_t> w(FADC_SAMPLES, 7);
    averageFADCPulse(sum.data(), 3, 180, w.data());
    EXPECT_EQ(w[0], 100u);
    EXPECT_EQ(w[1], 108u);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(w[511], 100u);
}

struct PulseCase {
    const char *name;
    std::vector<std::pair<size_t, uint32_t>> at;
    uint32_t amplitude, width, position;
};

// GoogleTest prints a failing row through this operator; without it the struct would show as raw
// bytes.
std::ostream &operator<<(std::ostream &o, const PulseCase &c)
{
    return o << c.name;
}

class FadcPulse : public WaveKitFadc, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(FadcPulse, PeakHalfHeightAndWidth)
{
    const PulseCase &c = GetParam();
    const std::vector<uint32_t> w = shifted(c.at);
    // First row traced: peak 108 at 7 gives height 8 and h = 104; samples 6 to 8 reach h, so start
    // is 5, end is 9 and the width 4. Start does not go below 1, which is why a flat record
    // measures 512 - 1 = 511.
    FADC_PULSE p = measureFADCPulse(w.data());
    EXPECT_EQ(p.amplitude, c.amplitude) << c.name;
    EXPECT_EQ(p.width, c.width) << c.name;
    EXPECT_EQ(p.position, c.position) << c.name;
}

// Half height h = amplitude / 2 + 100; width = end - start, k samples at or
// above h between two below make k + 1.
INSTANTIATE_TEST_SUITE_P(
    WaveKit, FadcPulse,
    ::testing::Values(PulseCase{"three at or above half", {{6, 104}, {7, 108}, {8, 104}}, 8, 4, 7},
                      PulseCase{"just below half on both sides", {{6, 103}, {7, 108}, {8, 103}}, 8, 2, 7},
                      PulseCase{"odd height halves down", {{6, 104}, {7, 109}, {8, 104}}, 9, 4, 7},
                      PulseCase{"first of equal maxima", {{7, 108}, {9, 108}}, 8, 2, 7},
                      PulseCase{"flat: end runs to 512", {}, 0, 511, 0},
                      PulseCase{"peak at 0: start is 1", {{0, 108}, {1, 104}}, 8, 1, 0},
                      PulseCase{"peak at 1: start is 1", {{1, 108}, {2, 104}}, 8, 2, 1},
                      PulseCase{"index 0 never examined", {{0, 90}, {1, 104}, {2, 108}}, 8, 2, 2},
                      PulseCase{"to the last sample", {{510, 108}, {511, 108}}, 8, 3, 510},
                      PulseCase{"no sample above 100: height 0", {{6, 50}}, 0, 5, 0}));

TEST(WaveKitFadcScales, PulserDacAndExpectedHeight)
{
    // These rows fit one DAC count per 200 uV with the remainder dropped: 2500 / 200 = 12.5 gives
    // 12.
    EXPECT_EQ(fadcPulserDAC(5000), 25u);
    EXPECT_EQ(fadcPulserDAC(2500), 12u);
    EXPECT_EQ(fadcPulserDAC(5000000), 25000u);
    // These rows fit one count of height per 625 uV, truncated: 1249 is just short of two counts
    // and gives 1, 624 gives 0.
    EXPECT_EQ(expectedFADCHeight(5000), 8u);
    EXPECT_EQ(expectedFADCHeight(1249), 1u);
    EXPECT_EQ(expectedFADCHeight(624), 0u);
    EXPECT_EQ(expectedFADCHeight(5000000), 8000u);
}

struct VerdictCase {
    uint32_t uvolt, amplitude, width, position;
    BOOLEAN passed;
};

std::ostream &operator<<(std::ostream &o, const VerdictCase &c)
{
    return o << c.uvolt << " uV, height " << c.amplitude << ", width " << c.width << ", at " << c.position;
}

class FadcPulseVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(FadcPulseVerdict, PositionHeightWidth)
{
    const VerdictCase &c = GetParam();
    // For 2500 uV the expected height is 4 and half of it 2, so heights 2 to 6 pass and 7 fails.
    EXPECT_EQ(judgeFADCPulse(FADC_PULSE{c.amplitude, c.width, c.position}, c.uvolt), c.passed)
        << c.uvolt << " uV: height " << c.amplitude << ", width " << c.width << ", at " << c.position;
}

// 5000 uV expects 8: 4 to 12 pass. 1000 uV expects 1 (half of it 0): only
// 1 passes. 600 uV expects 0: only 0 passes. Positions 6 to 9, widths 3 to 5.
INSTANTIATE_TEST_SUITE_P(
    WaveKit, FadcPulseVerdict,
    ::testing::Values(VerdictCase{5000, 8, 4, 7, 1}, VerdictCase{5000, 8, 4, 5, 0}, VerdictCase{5000, 8, 4, 6, 1},
                      VerdictCase{5000, 8, 4, 9, 1}, VerdictCase{5000, 8, 4, 10, 0}, VerdictCase{5000, 3, 4, 7, 0},
                      VerdictCase{5000, 4, 4, 7, 1}, VerdictCase{5000, 12, 4, 7, 1}, VerdictCase{5000, 13, 4, 7, 0},
                      VerdictCase{5000, 8, 2, 7, 0}, VerdictCase{5000, 8, 3, 7, 1}, VerdictCase{5000, 8, 5, 7, 1},
                      VerdictCase{5000, 8, 6, 7, 0}, VerdictCase{1000, 1, 4, 7, 1}, VerdictCase{1000, 2, 4, 7, 0},
                      VerdictCase{1000, 0, 4, 7, 0}, VerdictCase{600, 0, 4, 7, 1}, VerdictCase{600, 1, 4, 7, 0},
                      VerdictCase{2500, 2, 4, 7, 1}, VerdictCase{2500, 6, 4, 7, 1}, VerdictCase{2500, 7, 4, 7, 0}));

}  // namespace
