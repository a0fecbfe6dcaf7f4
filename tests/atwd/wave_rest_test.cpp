// ATWD baseline test, run through its descriptor against the recording fake.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_rest_defs.h"
#include "waveKit.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace atwdtest;

// Preset for the scalar outputs. A test that still finds it after a run knows the module left that
// output alone.
const uint32_t kUntouched = 0xC0FFEEu;
const size_t kBins = 1024;

// A capture whose 128 samples add up to `sum` (non-negative): the remainder
// is spread one count at a time, so its baseline is exactly sum / 128.
halfake::Capture summingTo(int sum)
{
    // All 128 samples get the whole part and the first sum % 128 samples one more. For 12787 that
    // is 99 in each and 115 samples raised to 100, and 128 * 99 + 115 = 12787.
    halfake::Capture c{std::vector<short>(ATWD_SAMPLES, static_cast<short>(sum / ATWD_SAMPLES)), {}};
    for (int j = 0; j < sum % ATWD_SAMPLES; j++) c.atwd[static_cast<size_t>(j)]++;
    return c;
}

// Baseline in 128ths of a count above 150.
int above150(int eighths)
{
    // The offset may be negative as long as the sum stays at or above 0, which summingTo needs:
    // -384 gives 19200 - 384 = 18816, a baseline of exactly 147.
    return 150 * ATWD_SAMPLES + eighths;
}

class WaveRest : public ModuleTest {
protected:
    WaveRest() : ModuleTest(wave_rest_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        // The module writes its bins straight into the fixture's vector, so the vector must keep
        // its size and storage for the whole test. Each test has a new fixture object, which is
        // why the pointer is set again here.
        param("wave_rest_histogram")->value.intArrayValue = histogram.data();
        for (const char *name :
             {"wave_rest_mean", "wave_rest_rms", "wave_rest_min", "wave_rest_max", "atwd_spe_disc_threshold_dac"})
            set(name, kUntouched);
    }

    // Runs loop_count captures whose 128-sample sums come from `sumOf`.
    BOOLEAN runWith(uint32_t loop_count, std::function<int(uint64_t)> sumOf)
    {
        // The function is captured by value, so the source stays valid after runWith returns. Its
        // argument counts captures from 0; the warm-up captures of the prescans do not take part.
        halfake::setCaptureSource([sumOf](uint64_t n) { return summingTo(sumOf(n)); });
        set("loop_count", loop_count);
        return run();
    }

    // Starts with non-zero bins, so a comparison against zeros or exact counts fails if the module
    // does not clear the array first.
    std::vector<uint32_t> histogram = std::vector<uint32_t>(kBins, 0xAAAAAAAAu);
};

TEST_F(WaveRest, DescriptorAndTable)
{
    // The three columns after the type are maximum, minimum and default, which outputs leave null;
    // the last is the length. The 1024 of the histogram has to agree with kBins, the size of the
    // buffer handed to the module.
    expectDescriptor(wave_rest_descriptor, "wave_rest", "ATWD Baseline", 0u,
                     dacRowsThen({
                         {"atwd_chip_a_or_b", "input", "unsignedInt", "1", "0", "1", "1"},
                         {"atwd_channel", "input", "unsignedInt", "2", "0", "0", "1"},
                         {"atwd_trig_forced_or_spe", "input", "unsignedInt", "1", "0", "0", "1"},
                         {"spe_discriminator_uvolt", "input", "unsignedInt", "5000", "-5000", "0", "1"},
                         {"loop_count", "input", "unsignedInt", "100000", "2", "1000", "1"},
                         {"wave_rest_mean", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"wave_rest_rms", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"wave_rest_min", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"wave_rest_max", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"wave_rest_histogram", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "1024"},
                         {"atwd_spe_disc_threshold_dac", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                     }));
    EXPECT_EQ(wave_restInit(&wave_rest_descriptor), 1);
}

// DACs, then two prescans (sixteen warm-up captures), then the captures.
TEST_F(WaveRest, ForcedRunPrescansTwiceAndReadsTheChannel)
{
    set("loop_count", 2);
    run();
    // The trace is compared as a whole, so an extra, missing or reordered HAL call fails the test.
    // The verdict of the run is not looked at.
    EXPECT_EQ(halfake::trace(), joined({dacLoadTrace(true), prescanTrace(1), prescanTrace(1),
                                        captureTrace("hal_FPGA_TEST_trigger_forced", 1, 17, 2)}));
    // A forced run uses no discriminator, so the threshold output must keep its preset.
    EXPECT_EQ(out("atwd_spe_disc_threshold_dac"), kUntouched);
}

TEST_F(WaveRest, DiscriminatorRunSetsTheThreshold)
{
    set("atwd_chip_a_or_b", 0);
    set("atwd_channel", 1);
    set("atwd_trig_forced_or_spe", 1);
    set("loop_count", 3);
    run();
    // The threshold has to be written after the general DAC load and before the first prescan. The
    // other chip and channel also change the mask and buffer arguments, from 1 and 17 in the
    // forced run to 2 and 34.
    EXPECT_EQ(halfake::trace(), joined({dacLoadTrace(false),
                                        {"halWriteDAC(9, 481)"},
                                        prescanTrace(2),
                                        prescanTrace(2),
                                        captureTrace("hal_FPGA_TEST_trigger_disc", 2, 34, 3)}));
    EXPECT_EQ(out("atwd_spe_disc_threshold_dac"), 481u);
}

// The parameter is unsigned, so -5000 is stored as 4294962296. The expected 384 comes out only if
// the module turns it back into a signed number before converting it.
TEST_F(WaveRest, NegativeThresholdInputConvertsAsNegative)
{
    set("atwd_trig_forced_or_spe", 1);
    set("spe_discriminator_uvolt", static_cast<uint32_t>(-5000));
    set("loop_count", 2);
    run();
    EXPECT_EQ(out("atwd_spe_disc_threshold_dac"), 384u);
    // The reported value and the one written to the DAC are checked separately, so they cannot
    // drift apart.
    EXPECT_EQ(halfake::lastDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH), 384);
}

// Baselines: `j` captures at 150 + e/128, the rest at 150, and the last
// capture (the outlier) at 150 + d/128.
struct BandCase {
    // Serves as the loop_count input and also selects the k that applies.
    uint32_t loopCount;
    int j, e, d;
    BOOLEAN verdict;
};

// GoogleTest finds this overload through the type's namespace and uses it to name the row in a
// failure message. It has to stay in the same namespace as BandCase.
void PrintTo(const BandCase &c, std::ostream *os)
{
    *os << "loop_count " << c.loopCount << ", outlier +" << c.d << "/128";
}

class WaveRestBand : public WaveRest, public ::testing::WithParamInterface<BandCase> {};

// Each pair of rows brackets the allowed deviation of the outlier: it passes
// only with the k of its loop_count band (0 below 100; 5.4 to 1000; 5.9 to
// 10000; 6.35 above).
TEST_P(WaveRestBand, OutlierAgainstTheAllowedDeviation)
{
    const BandCase c = GetParam();
    BOOLEAN verdict = runWith(c.loopCount, [c](uint64_t n) {
        // Captures count from 0, so the last has index loopCount - 1. It is tested first and is
        // the outlier even if j would cover it.
        if (n + 1 == c.loopCount) return above150(c.d);
        return above150(n < static_cast<uint64_t>(c.j) ? c.e : 0);
    });
    EXPECT_EQ(verdict, c.verdict);
    // Mean 150 and a truncated rms of 0 hold in every row, so neither of them can cause a failure
    // and the verdict depends on the outlier alone.
    EXPECT_EQ(out("wave_rest_mean"), 150u);
    EXPECT_EQ(out("wave_rest_rms"), 0u);
}

// The rows fit an allowance of one count plus k times the rms. With 1000 captures and +156/128,
// the outlier lies 1.2175 above the mean and the rms is 0.0385: k 5.4 allows 1.208 and fails it, k
// 5.9 would allow 1.227. The rows with 5000 captures at +8/128 raise the rms to about 0.0335,
// which separates 5.9 (1.198) from 6.35 (1.213) for a deviation of 1.203.
INSTANTIATE_TEST_SUITE_P(WaveRest, WaveRestBand,
                         ::testing::Values(BandCase{99, 0, 0, 130, 0},          // k 0
                                           BandCase{100, 0, 0, 130, 1},         // k 5.4
                                           BandCase{1000, 0, 0, 130, 1},        // k 5.4, not 0
                                           BandCase{1000, 0, 0, 156, 0},        // k 5.4, not 5.9
                                           BandCase{1001, 0, 0, 156, 1},        // k 5.9
                                           BandCase{10000, 0, 0, 136, 1},       // k 5.9, not 5.4
                                           BandCase{10000, 5000, 8, 158, 0},    // k 5.9, not 6.35
                                           BandCase{10001, 5000, 8, 158, 1}));  // k 6.35

struct MeanCase {
    int sum;  // of each capture's 128 samples
    uint32_t mean;
    BOOLEAN verdict;
};

void PrintTo(const MeanCase &c, std::ostream *os)
{
    *os << "baseline " << c.sum << "/128";
}

class WaveRestMean : public WaveRest, public ::testing::WithParamInterface<MeanCase> {};

TEST_P(WaveRestMean, TruncatedMeanAgainstItsBand)
{
    const MeanCase c = GetParam();
    // Both captures are equal, so there is no spread and no outlier, and only the mean can decide
    // the verdict.
    EXPECT_EQ(runWith(2, [c](uint64_t) { return c.sum; }), c.verdict);
    EXPECT_EQ(out("wave_rest_mean"), c.mean);
}

// The verdict has to use the truncated mean: 200.9 passes as 200, although the fraction lies above
// the limit, while 99.9 fails as 99.
INSTANTIATE_TEST_SUITE_P(WaveRest, WaveRestMean,
                         ::testing::Values(MeanCase{100 * 128 - 13, 99, 0},                                 // 99.9
                                           MeanCase{100 * 128, 100, 1}, MeanCase{200 * 128 + 115, 200, 1},  // 200.9
                                           MeanCase{201 * 128, 201, 0}));

struct RmsCase {
    int d;  // half the captures at 150 - d/128, half at 150 + d/128
    uint32_t rms;
    BOOLEAN verdict;
};

void PrintTo(const RmsCase &c, std::ostream *os)
{
    *os << "spread +-" << c.d << "/128";
}

class WaveRestRms : public WaveRest, public ::testing::WithParamInterface<RmsCase> {};

TEST_P(WaveRestRms, TruncatedSpreadAgainstTwo)
{
    const RmsCase c = GetParam();
    // Equal numbers of captures lie below and above, so the mean is exactly 150. Every deviation
    // equals the rms or slightly less, far inside the outlier allowance, which leaves the spread
    // to decide.
    EXPECT_EQ(runWith(1000, [c](uint64_t n) { return above150(n % 2 == 0 ? -c.d : c.d); }), c.verdict);
    EXPECT_EQ(out("wave_rest_rms"), c.rms);
    EXPECT_EQ(out("wave_rest_mean"), 150u);
}

// The 3.0015 is 3 * sqrt(1000 / 999), from dividing by loop_count - 1. Rounding instead of
// truncating would turn 2.90 and 2.99 into 3 and fail the first two rows.
INSTANTIATE_TEST_SUITE_P(WaveRest, WaveRestRms,
                         ::testing::Values(RmsCase{371, 2, 1},    // rms 2.90
                                           RmsCase{383, 2, 1},    // rms 2.99
                                           RmsCase{384, 3, 0}));  // rms 3.0015

TEST_F(WaveRest, HistogramCountsEveryCaptureOnceAndOutputsTruncate)
{
    halfake::pushCapture(summingTo(511 * 128 + 115));  // 511.9
    halfake::pushCapture(summingTo(512 * 128));
    halfake::pushCapture(summingTo(1500 * 128 + 64));  // 1500.5, low 10 bits 476
    // summingTo takes no negative sums, so this capture is built flat. The low 10 bits of -3 are
    // 1024 - 3 = 1021.
    halfake::pushCapture(flatCapture(-3));             // -3: bin 1021
    set("loop_count", 4);
    // The run fails because its mean of 630 is far outside the accepted band, but the outputs and
    // histogram must still be filled in.
    EXPECT_EQ(run(), 0);
    std::vector<uint32_t> want(kBins, 0);
    want[511] = 1;
    want[512] = 1;
    want[476] = 1;
    want[1021] = 1;
    EXPECT_EQ(histogram, want);
    EXPECT_EQ(out("wave_rest_max"), 1500u);
    EXPECT_EQ(out("wave_rest_min"), static_cast<uint32_t>(-3));
    EXPECT_EQ(out("wave_rest_mean"), 630u);  // 2521.4 / 4
    // Four captures were queued for a loop_count of 4, so an empty queue shows that each was read
    // and that the prescans took none.
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

TEST_F(WaveRest, TooFewCapturesFailBeforeTouchingTheBoard)
{
    for (uint32_t count : {0u, 1u}) {
        // Calls and error text from the previous count would otherwise satisfy or spoil the checks
        // of this one.
        halfake::reset();
        clearError();
        // Non-zero again, so that the zeros expected below prove the refused run cleared the bins
        // itself.
        std::fill(histogram.begin(), histogram.end(), 7u);
        set("loop_count", count);
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(halfake::calls().empty());
        EXPECT_EQ(histogram, std::vector<uint32_t>(kBins, 0));
        EXPECT_EQ(out("wave_rest_mean"), 0u);
        EXPECT_EQ(out("wave_rest_rms"), 0u);
        ASSERT_NE(zavErrorMessage(), nullptr);
        EXPECT_STREQ(zavErrorMessage(), "wave_rest: loop_count must be at least 2");
    }
}

TEST_F(WaveRest, AFailedSecondPrescanFailsWithoutCapturing)
{
    // Eight answers of 1 let the eight captures of the first prescan finish. After that the
    // default of 0 means that no readout completes.
    halfake::pushReturns("hal_FPGA_TEST_readout_done", std::vector<int64_t>(8, 1));
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    EXPECT_EQ(run(), 0);
    // Eight triggers from the first prescan and one from the second, which gives up at its first
    // capture that does not finish.
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_forced"), 9u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
    EXPECT_EQ(histogram, std::vector<uint32_t>(kBins, 0));
    EXPECT_NE(zavErrorMessage(), nullptr);
}

}  // namespace
