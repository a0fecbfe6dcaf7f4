// Digitizer utilities: chip and trigger selection, readout form, capture
// sums, reversal, prescan, averaging, the pedestal verdict, refusals,
// threshold conversions, pulser rates and the SPE search.
#include "hal_fake/hal_fake.h"
#include "waveKit.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using halfake::Call;

// Scripts the fake HAL, calls one digitizer helper and compares both its result and the exact
// order of HAL calls it made. Captures and return values are queued before the call; a check that
// nothing is left unconsumed shows that the helper read as often as planned. The fake's record and
// the error holder outlive a single test, so this fixture clears both, and tests that run a helper
// in several passes reset the fake between them. Conversions, verdicts and rate lookups are mostly
// tables of rows run without a HAL script, with values placed on either side of a limit.
class WaveKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        halfake::reset();
        clearError();
    }
    // Clearing again afterwards keeps a refusal's message from reaching tests of fixtures that do
    // not clear the holder themselves.
    void TearDown() override { clearError(); }
};

// A capture whose 128 samples are `base`, except sample `at` which is `value`.
halfake::Capture captureWith(short base, int at = -1, short value = 0)
{
    halfake::Capture c{std::vector<short>(ATWD_SAMPLES, base), {}};
    // The default of -1 leaves the capture flat. An index of 128 or more is not caught here and
    // would write past the samples.
    if (at >= 0) c.atwd[static_cast<size_t>(at)] = value;
    return c;
}

TEST_F(WaveKit, ChipSelectionAndDacOrder)
{
    // The numbering is crossed: chip 0 has DAC base 4 and trigger mask 2, while 1 and also 7 give
    // base 0 and mask 1. The mask therefore cannot be derived by shifting 1 by the chip number.
    ATWD_CHIP a = selectATWDChip(1);
    ATWD_CHIP other = selectATWDChip(7);
    ATWD_CHIP b = selectATWDChip(0);
    EXPECT_EQ(a.dacBase, 0);
    EXPECT_EQ(a.triggerMask, 1u);
    EXPECT_EQ(other.dacBase, 0);
    EXPECT_EQ(other.triggerMask, 1u);
    EXPECT_EQ(b.dacBase, 4);
    EXPECT_EQ(b.triggerMask, 2u);

    // With base 4 the first three values go to DACs 4, 5 and 6 and the last to 7, but the fourth
    // goes to DAC 3, outside that run, and is written before the last one.
    loadATWDDACs(b, 850, 2097, 3000, 2048, 1925);
    EXPECT_EQ(halfake::trace(),
              (std::vector<std::string>{"halWriteDAC(4, 850)", "halWriteDAC(5, 2097)", "halWriteDAC(6, 3000)",
                                        "halWriteDAC(3, 2048)", "halWriteDAC(7, 1925)"}));
}

TEST_F(WaveKit, ReadoutPointsBothGroupsAtTheChannel)
{
    halfake::pushCapture(captureWith(321));
    halfake::pushReturn("hal_FPGA_TEST_readout", 0);
    // An arbitrary nonzero code shows that the HAL's result is passed on unchanged rather than
    // turned into -1 or 1.
    halfake::pushReturn("hal_FPGA_TEST_readout", 5);
    std::vector<short> work(ATWD_SAMPLES, 0);
    EXPECT_EQ(readoutATWDChannel(2, 2, work.data()), 0);
    EXPECT_EQ(work[127], 321);
    EXPECT_EQ(readoutATWDChannel(1, 0, work.data()), 5);
    // The channel becomes one bit, repeated in both hex digits of the first argument: channel 2 is
    // bit 4, so 0x44, and channel 0 is bit 1, so 0x11.
    EXPECT_EQ(halfake::calls(), (std::vector<Call>{{"hal_FPGA_TEST_readout", {0x44, 128, 0, 0, 2}},
                                                   {"hal_FPGA_TEST_readout", {0x11, 128, 0, 0, 1}}}));
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

TEST_F(WaveKit, ReadoutRefusesAChannelWithoutSlot)
{
    std::vector<short> work(ATWD_SAMPLES, 0);
    // Channels 0 to 3 fill the four bits of a group, so channel 4 has no bit of its own. It must
    // be refused before the HAL is touched, with the same -1 the tests use for a failed readout.
    EXPECT_EQ(readoutATWDChannel(1, 4, work.data()), -1);
    EXPECT_TRUE(halfake::calls().empty());
}

TEST_F(WaveKit, ReversalBothVariants)
{
    std::vector<short> s(ATWD_SAMPLES);
    std::vector<uint32_t> w(ATWD_SAMPLES);
    // Ramps hold their own index, so a sample left in place or swapped with the wrong partner
    // shows up at once.
    std::iota(s.begin(), s.end(), short{0});
    std::iota(w.begin(), w.end(), 0u);
    reverseATWDWaveform(s.data());
    reverseATWDIntWaveform(w.data());
    for (int i = 0; i < ATWD_SAMPLES; i++) {
        EXPECT_EQ(s[static_cast<size_t>(i)], 127 - i);
        EXPECT_EQ(w[static_cast<size_t>(i)], static_cast<uint32_t>(127 - i));
    }
    // Reversing twice must restore the ramp, which also proves that the first pass lost no sample.
    reverseATWDWaveform(s.data());
    reverseATWDIntWaveform(w.data());
    for (int i = 0; i < ATWD_SAMPLES; i++) {
        EXPECT_EQ(s[static_cast<size_t>(i)], i);
        EXPECT_EQ(w[static_cast<size_t>(i)], static_cast<uint32_t>(i));
    }
}

TEST_F(WaveKit, PrescanEightForcedCapturesEachWaitedForThenOneMillisecond)
{
    // The first capture needs three polls; once this queue is empty the fake's default answers,
    // and the later captures complete at their first poll.
    halfake::pushReturns("hal_FPGA_TEST_readout_done", {0, 0, 1});
    EXPECT_EQ(prescanATWD(2), 0);
    std::vector<std::string> want;
    for (int i = 0; i < 8; i++) {
        want.push_back("hal_FPGA_TEST_trigger_forced(2)");
        int polls = i == 0 ? 3 : 1;
        for (int p = 0; p < polls; p++) want.push_back("hal_FPGA_TEST_readout_done(2)");
        want.push_back("halUSleep(1000)");
    }
    EXPECT_EQ(halfake::trace(), want);
    EXPECT_EQ(halfake::unconsumed(), 0u);
    EXPECT_EQ(zavErrorMessage(), nullptr);
}

TEST_F(WaveKit, PrescanGivesUpOnACaptureThatNeverCompletes)
{
    halfake::pushReturns("hal_FPGA_TEST_readout_done", {1, 1});
    // The default takes over when the two queued completions are used up, so captures 1 and 2
    // finish and capture 3 does not.
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    EXPECT_NE(prescanATWD(1), 0);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_forced"), 3u);
    EXPECT_EQ(halfake::countOf("halUSleep"), 2u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout_done"), 2u + PRESCAN_POLL_LIMIT);
    // Giving up happens right after the last poll: no pause and no further trigger follow, which
    // is why two sleeps stand against three triggers.
    EXPECT_EQ(halfake::calls().back().op, "hal_FPGA_TEST_readout_done");
    ASSERT_NE(zavErrorMessage(), nullptr);
    EXPECT_STREQ(zavErrorMessage(), "prescanATWD: capture 3 of 8 (trigger mask 1) did not complete");
}

TEST_F(WaveKit, SummedWaveformOfOneCaptureIsTheCaptureReversed)
{
    halfake::Capture c{std::vector<short>(ATWD_SAMPLES), {}};
    // The ramp runs from 100 to 227, so its reversal at j is 227 - j; a copy in readout order
    // would give 100 + j instead.
    std::iota(c.atwd.begin(), c.atwd.end(), short{100});
    halfake::pushCapture(c);
    std::vector<uint32_t> w(ATWD_SAMPLES, 77);
    getSummedWaveform(1, 2, 1, w.data());
    for (int j = 0; j < ATWD_SAMPLES; j++) EXPECT_EQ(w[static_cast<size_t>(j)], static_cast<uint32_t>(227 - j));
    EXPECT_EQ(halfake::calls(), (std::vector<Call>{{"hal_FPGA_TEST_trigger_forced", {2}},
                                                   {"hal_FPGA_TEST_readout", {0x22, 128, 0, 0, 2}}}));
}

TEST_F(WaveKit, SummedWaveformDropsTheRemainderAndOverwritesEverything)
{
    halfake::pushCapture(captureWith(500, 5, 10));
    halfake::pushCapture(captureWith(500, 5, 10));
    halfake::pushCapture(captureWith(501, 5, 11));
    std::vector<uint32_t> w(ATWD_SAMPLES, 0xdeadbeef);
    getSummedWaveform(3, 1, 0, w.data());
    // Sample 5 lands at 127 - 5 = 122 because the result is reversed, and (10 + 10 + 11) / 3 =
    // 10.33 drops to 10. The rest is 1501 / 3, truncated to 500. The filler value would spoil
    // these sums if the buffer were added to without being zeroed.
    EXPECT_EQ(w[122], 10u);
    EXPECT_EQ(w[0], 500u);
    EXPECT_EQ(w[127], 500u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_forced"), 3u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout_done"), 0u);
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

TEST_F(WaveKit, SummedWaveformWithoutCapturesIsZero)
{
    std::vector<uint32_t> w(ATWD_SAMPLES, 9);
    // With a count of 0 the buffer must still be overwritten, and a division by that count must
    // not be reached.
    getSummedWaveform(0, 1, 0, w.data());
    EXPECT_EQ(w, std::vector<uint32_t>(ATWD_SAMPLES, 0));
    EXPECT_TRUE(halfake::calls().empty());
}

TEST_F(WaveKit, TriggerSelection)
{
    // Zero picks the forced trigger; 1 and 2 both pick the discriminator, so the flag works as
    // zero or nonzero.
    EXPECT_EQ(selectATWDTrigger(0), ATWD_TRIGGER_FORCED);
    EXPECT_EQ(selectATWDTrigger(1), ATWD_TRIGGER_SPE);
    EXPECT_EQ(selectATWDTrigger(2), ATWD_TRIGGER_SPE);
}

// The captures of one channel are summed in readout order, samples widened
// with their sign, after the sum is zeroed; each capture is its trigger call
// then the readout, with no poll between.
TEST_F(WaveKit, SumOfCapturesPerTrigger)
{
    const std::pair<ATWD_TRIGGER, std::string> triggers[] = {{ATWD_TRIGGER_FORCED, "hal_FPGA_TEST_trigger_forced"},
                                                             {ATWD_TRIGGER_SPE, "hal_FPGA_TEST_trigger_disc"}};
    for (const auto &[trigger, call] : triggers) {
        // Both triggers run within one test, so the fixture's reset covers just the first pass;
        // without this one the second trace would begin with the first pass's calls.
        halfake::reset();
        halfake::pushCapture(captureWith(500, 3, -1));
        halfake::pushCapture(captureWith(7, 3, 3));
        std::vector<uint32_t> sum(ATWD_SAMPLES, 0xdeadbeef);
        sumATWDCaptures(2, trigger, 1, 2, sum.data());
        // -1 widened with its sign is 0xffffffff in the unsigned sum, and adding 3 wraps to 2.
        // Widened without the sign it would be 65535, giving 65538. The result stays at index 3,
        // as this sum is not reversed, unlike getSummedWaveform.
        EXPECT_EQ(sum[3], 2u) << call;
        EXPECT_EQ(sum[0], 507u) << call;
        EXPECT_EQ(sum[127], 507u) << call;
        EXPECT_EQ(halfake::trace(),
                  (std::vector<std::string>{call + "(2)", "hal_FPGA_TEST_readout(34, 128, 0, 0, 2)", call + "(2)",
                                            "hal_FPGA_TEST_readout(34, 128, 0, 0, 2)"}));
        EXPECT_EQ(halfake::unconsumed(), 0u);
    }
}

TEST_F(WaveKit, SumOfNoCapturesIsZero)
{
    std::vector<uint32_t> sum(ATWD_SAMPLES, 9);
    sumATWDCaptures(1, ATWD_TRIGGER_SPE, 0, 0, sum.data());
    EXPECT_EQ(sum, std::vector<uint32_t>(ATWD_SAMPLES, 0));
    EXPECT_TRUE(halfake::calls().empty());
}

TEST_F(WaveKit, SampleSumIsSigned)
{
    halfake::Capture c = captureWith(3, 64, -400);
    // The total is 381 - 400 = -19, a negative value that the return type has to carry.
    EXPECT_EQ(sumATWDSamples(c.atwd.data()), 127 * 3 - 400);
}

// A pattern at `base` with one value `special` at `at`.
struct PedestalCase {
    const char *name;
    uint32_t base;
    int at;
    uint32_t special;
    // Largest minus smallest value of the pattern, expected even in rows whose verdict is a
    // failure.
    uint32_t amplitude;
    BOOLEAN verdict;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// failing row.
void PrintTo(const PedestalCase &c, std::ostream *os)
{
    *os << c.name;
}

class PedestalVerdict : public ::testing::TestWithParam<PedestalCase> {};

TEST_P(PedestalVerdict, Limits)
{
    const PedestalCase &c = GetParam();
    std::vector<uint32_t> pattern(ATWD_SAMPLES, c.base);
    pattern[static_cast<size_t>(c.at)] = c.special;
    // Starting from a value no row expects proves that the amplitude is written on failing
    // verdicts too.
    uint32_t amplitude = 12345;
    EXPECT_EQ(judgeATWDPedestal(pattern.data(), &amplitude), c.verdict);
    EXPECT_EQ(amplitude, c.amplitude);
}

// Each failing row breaks a single limit: amplitude 60, a maximum of 1023, or a minimum of 0. The
// last two rows put the extreme at index 0, which a search that begins at index 1 without a proper
// start value would miss. Row names become test names, so they must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(WaveKit, PedestalVerdict,
                         ::testing::Values(PedestalCase{"Amplitude59Passes", 100, 5, 159, 59, 1},
                                           PedestalCase{"Amplitude60Fails", 100, 5, 160, 60, 0},
                                           PedestalCase{"Maximum1022Passes", 1000, 127, 1022, 22, 1},
                                           PedestalCase{"Maximum1023Fails", 1000, 127, 1023, 23, 0},
                                           PedestalCase{"ZeroFails", 20, 64, 0, 20, 0},
                                           PedestalCase{"FirstValueIsTheMaximum", 100, 0, 130, 30, 1},
                                           PedestalCase{"FirstValueIsTheMinimum", 100, 0, 60, 40, 1}),
                         [](const ::testing::TestParamInfo<PedestalCase> &row) { return std::string(row.param.name); });

TEST_F(WaveKit, PatternExtremes)
{
    std::vector<uint32_t> pattern(ATWD_SAMPLES, 50);
    pattern[10] = 20;
    pattern[90] = 80;
    pattern[120] = 21;
    // Zero is below every sample, so a search that took the caller's value as its starting minimum
    // would return 0 instead of 20.
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    atwdPatternExtremes(pattern.data(), &minimum, &maximum);
    EXPECT_EQ(minimum, 20u);
    EXPECT_EQ(maximum, 80u);
}

// Every refusal names the test and why, and fails.
TEST_F(WaveKit, RefusalLeavesTheReasonInTheErrorHolder)
{
    // The older message is planted to prove that a refusal replaces the holder's text instead of
    // keeping the first one.
    zavError("an older message");
    EXPECT_EQ(refuseCountBelow("wave_floor", "loop_count", 1), 0);
    ASSERT_NE(zavErrorMessage(), nullptr);
    EXPECT_STREQ(zavErrorMessage(), "wave_floor: loop_count must be at least 1");
    EXPECT_EQ(refuseRun("wave_rest", "no memory for the per-capture baselines"), 0);
    EXPECT_STREQ(zavErrorMessage(), "wave_rest: no memory for the per-capture baselines");
    EXPECT_TRUE(halfake::calls().empty());
}

struct ThresholdInput {
    uint32_t uvolt;  // as the runner stores it
    uint32_t pedestal;
    uint32_t dac;
};

void PrintTo(const ThresholdInput &c, std::ostream *os)
{
    *os << static_cast<int32_t>(c.uvolt) << " uV at pedestal " << c.pedestal;
}

class SPEThresholdInput : public ::testing::TestWithParam<ThresholdInput> {
protected:
    void SetUp() override { halfake::reset(); }
};

// The signed microvolt input is converted, reported and loaded into DAC 9.
TEST_P(SPEThresholdInput, ConvertsReportsAndLoads)
{
    const ThresholdInput &c = GetParam();
    uint32_t reported = 0;
    // At pedestal 1925, 5000 uV raises the DAC from 481 to 577 and -5000 uV lowers it to 384. The
    // steps of 96 and 97 differ because the finished value is truncated, not the voltage part by
    // itself.
    loadSPEThresholdUVolt(c.uvolt, c.pedestal, &reported);
    EXPECT_EQ(reported, c.dac);
    EXPECT_EQ(halfake::trace(), std::vector<std::string>{"halWriteDAC(9, " + std::to_string(c.dac) + ")"});
}

INSTANTIATE_TEST_SUITE_P(WaveKit, SPEThresholdInput,
                         ::testing::Values(ThresholdInput{0, 1925, 481}, ThresholdInput{5000, 1925, 577},
                                           ThresholdInput{static_cast<uint32_t>(-5000), 1925, 384},
                                           ThresholdInput{1000, 0, 19}));

struct Conversion {
    float uv;
    int32_t pedestal;
    int32_t spe;
    int32_t mpe;
};

void PrintTo(const Conversion &c, std::ostream *os)
{
    *os << c.uv << " uV at pedestal " << c.pedestal;
}

class UVoltToDAC : public ::testing::TestWithParam<Conversion> {};

TEST_P(UVoltToDAC, WorkedValues)
{
    const Conversion &c = GetParam();
    // The same voltage moves the MPE threshold by about a tenth of the SPE one: 5000 uV adds 96
    // counts to 481 here and 10 counts in the next check, so the two conversions cannot stand in
    // for each other.
    EXPECT_EQ(speUVoltToDAC(c.uv, c.pedestal), c.spe);
    EXPECT_EQ(mpeUVoltToDAC(c.uv, c.pedestal), c.mpe);
}

INSTANTIATE_TEST_SUITE_P(WaveKit, UVoltToDAC,
                         ::testing::Values(Conversion{0.0f, 1925, 481, 481}, Conversion{5000.0f, 1925, 577, 491},
                                           Conversion{1000.0f, 0, 19, 1},
                                           // truncation toward zero, not downward
                                           Conversion{-5000.0f, 0, -96, -9}));

TEST_F(WaveKit, ThresholdInputIsReadAsSigned)
{
    // 4294962296 is 2^32 - 5000, the 32-bit pattern of -5000. Converted to float without the
    // signed step it would be about 4.29 billion microvolts.
    EXPECT_EQ(thresholdInputUVolt(4294962296u), -5000.0f);
    EXPECT_EQ(thresholdInputUVolt(5000u), 5000.0f);
    EXPECT_EQ(speUVoltToDAC(thresholdInputUVolt(4294962296u), 0), -96);
}

TEST_F(WaveKit, DacToUVoltAndNominal)
{
    // Going back from DAC 481 does not give 0 uV, since the forward conversion dropped a fraction
    // of a count. That fraction returns as a small negative voltage, about ten times larger on the
    // MPE scale.
    EXPECT_NEAR(speDACToUVolt(481, 1925), -12.93f, 0.005f);
    EXPECT_NEAR(mpeDACToUVolt(481, 1925), -127.16f, 0.005f);
    // For the same 0 uV and pedestal, speUVoltToDAC gives 481, so the nominal value is on another
    // scale and the two must not be mixed.
    EXPECT_EQ(speDACNominal(0.0f, 1925), 2349);
    EXPECT_TRUE(halfake::calls().empty());
}

struct RateCase {
    int32_t request;
    KEB_HAL_FPGA_PULSER_RATES code;
    uint32_t hz;
};

void PrintTo(const RateCase &c, std::ostream *os)
{
    *os << c.request << " Hz";
}

class PulserRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(PulserRate, NearestEntryEarlierWinsTies)
{
    const RateCase &c = GetParam();
    KEB_HAL_FPGA_PULSER_RATES code = KEB_HAL_FPGA_PULSER_RATE_0_6k;
    uint32_t hz = 0;
    // Worked rows: 1000 is 200 from 1200 but 400 from 600, so 1200 wins. 58500 is 19500 from both
    // 39000 and 78000, and the tie goes to 78000. Requests beyond either end get the end rate, 600
    // or 78000.
    lookupPulserRate(c.request, &code, &hz);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(hz, c.hz);
}

INSTANTIATE_TEST_SUITE_P(WaveKit, PulserRate,
                         ::testing::Values(RateCase{78000, KEB_HAL_FPGA_PULSER_RATE_78k, 78000},
                                           RateCase{1000, KEB_HAL_FPGA_PULSER_RATE_1_2k, 1200},
                                           RateCase{58500, KEB_HAL_FPGA_PULSER_RATE_78k, 78000},
                                           RateCase{29250, KEB_HAL_FPGA_PULSER_RATE_39k, 39000},
                                           RateCase{100, KEB_HAL_FPGA_PULSER_RATE_0_6k, 600},
                                           RateCase{1000000, KEB_HAL_FPGA_PULSER_RATE_78k, 78000}));

TEST_F(WaveKit, PulserLookupWithNullPointersOnlyReturns)
{
    // The two outputs are optional independently of each other: both null, then either one null,
    // with the remaining one still filled.
    lookupPulserRate(1000, nullptr, nullptr);
    KEB_HAL_FPGA_PULSER_RATES code = KEB_HAL_FPGA_PULSER_RATE_78k;
    lookupPulserRate(600, &code, nullptr);
    EXPECT_EQ(code, KEB_HAL_FPGA_PULSER_RATE_0_6k);
    uint32_t hz = 0;
    lookupPulserRate(4800, nullptr, &hz);
    EXPECT_EQ(hz, 4800u);
    EXPECT_TRUE(halfake::calls().empty());
}

TEST_F(WaveKit, ProbesSettleThreeHundredMillisecondsAroundTheWindow)
{
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", {4, 6});
    // From the nominal 481 the window is 481 x 1.05 = 505.05 and 481 x 0.95 = 456.95, truncated to
    // 505 and 456. The probes sit one count outside it, at 506 and 455.
    EXPECT_EQ(upper_extreme_rate(481), 4);
    EXPECT_EQ(lower_extreme_rate(481), 6);
    EXPECT_EQ(halfake::trace(),
              (std::vector<std::string>{"halWriteDAC(9, 506)", "halUSleep(100000)", "halUSleep(200000)",
                                        "hal_FPGA_TEST_get_spe_rate()", "halWriteDAC(9, 455)", "halUSleep(100000)",
                                        "halUSleep(200000)", "hal_FPGA_TEST_get_spe_rate()"}));
}

// One row of the SPE search's outcome table, at pedestal 1925 (n 481, window
// 505..456, probes 506 and 455).
struct SearchRow {
    const char *name;
    // A counting upper probe skips the first lower reading, so {3, 0} needs two readings; a quiet
    // upper one with a counting lower one reads the lower probe again, so {0, 2, 1} needs three.
    std::vector<int64_t> rates;  // spe rate readings in order
    // 1 when a probe counts or the first count falls on either end of the window; 0 both for a
    // first count inside it and for no count at all.
    int32_t result;
    // A first count inside the window gives that DAC value plus 5: 470 becomes 475. With no count
    // it is the upper end, 505. When a probe counts, the last lower reading decides: 455 if it is
    // 0 or more, 505 if negative.
    uint32_t ret;
    int64_t dacLeft;
    size_t scanSteps;
};

void PrintTo(const SearchRow &row, std::ostream *os)
{
    *os << row.name;
}

// Rates for: both probes quiet, then `zeros` quiet scan steps, then `last` if any.
std::vector<int64_t> quietProbesThen(size_t zeros, std::vector<int64_t> last)
{
    // The leading two zeros answer the upper and lower probes. With 35 quiet steps the next
    // reading falls on DAC 505 - 35 = 470.
    std::vector<int64_t> r(2 + zeros, 0);
    r.insert(r.end(), last.begin(), last.end());
    return r;
}

class ScanSPE : public ::testing::TestWithParam<SearchRow> {
protected:
    void SetUp() override { halfake::reset(); }
};

TEST_P(ScanSPE, OutcomeAndHardwareLeft)
{
    const SearchRow &row = GetParam();
    // The outcome must not depend on the pulser, so each row runs in both modes with the same
    // expectations.
    for (int32_t usePulser : {0, 1}) {
        halfake::reset();
        halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", row.rates);
        uint32_t ret = 12345;
        EXPECT_EQ(scanSPE(1925, &ret, usePulser), row.result);
        EXPECT_EQ(ret, row.ret);
        EXPECT_EQ(halfake::lastDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH), row.dacLeft);
        EXPECT_EQ(halfake::unconsumed(), 0u);
        EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_get_spe_rate"), row.rates.size());
        // A probe and a scan step each sleep twice, and the pulser setup adds one sleep.
        // FirstCountInside has 38 readings, 36 of them steps: 77 sleeps with the pulser, less 4
        // for the probes and 1 for the setup, leave 72 = 2 x 36.
        EXPECT_EQ(halfake::countOf("halUSleep") - 2 * (row.rates.size() - row.scanSteps) - (usePulser ? 1 : 0),
                  2 * row.scanSteps);
        EXPECT_EQ(halfake::callsTo("hal_FPGA_TEST_set_scalar_period"),
                  (std::vector<Call>{{"hal_FPGA_TEST_set_scalar_period", {KEB_HAL_FPGA_SCALAR_10MS}}}));
        if (usePulser) {
            EXPECT_EQ(halfake::lastDAC(KEB_HAL_DAC_INTERNAL_PULSER), 0);
            // Disabling must be the last call on early exits as well, or a scan that ends at a
            // probe would leave the pulser running.
            EXPECT_EQ(halfake::calls().back(), (Call{"hal_FPGA_TEST_disable_pulser", {}}));
        } else {
            EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_disable_pulser"), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WaveKit, ScanSPE,
                         ::testing::Values(SearchRow{"UpperProbeCounts", {3, 0}, 1, 455, 455, 0},
                                           SearchRow{"LowerProbeCountsReadTwice", {0, 2, 1}, 1, 455, 455, 0},
                                           SearchRow{"ProbeCountsSecondLowerNegative", {3, -1}, 1, 505, 455, 0},
                                           SearchRow{"FirstCountAtUpper", quietProbesThen(0, {4}), 1, 505, 505, 1},
                                           SearchRow{"FirstCountAtLower", quietProbesThen(49, {1}), 1, 456, 456, 50},
                                           SearchRow{"FirstCountInside", quietProbesThen(35, {1}), 0, 475, 470, 36},
                                           SearchRow{"NoCountDownToLower", quietProbesThen(50, {}), 0, 505, 456, 50}),
                         [](const ::testing::TestParamInfo<SearchRow> &row) { return std::string(row.param.name); });

TEST_F(WaveKit, ScanSPEWithPulserSetsUpThenScansThenDisables)
{
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", {0, 0, 0, 9});
    uint32_t ret = 0;
    EXPECT_EQ(scanSPE(1925, &ret, 1), 0);
    // The probes and DAC 505 stay quiet and 504 counts 9, so the result is 504 + 5 = 509.
    EXPECT_EQ(ret, 509u);
    // The pulser is set up and given 10 ms before the first probe, and is disabled after the last
    // reading, so no rate is taken without it. Probes settle for 300 ms, scan steps for 21 ms.
    EXPECT_EQ(halfake::trace(), (std::vector<std::string>{
                                    "halWriteDAC(11, 0)",
                                    "hal_FPGA_TEST_set_pulser_rate(0)",
                                    "hal_FPGA_TEST_set_scalar_period(0)",
                                    "hal_FPGA_TEST_enable_pulser()",
                                    "halUSleep(10000)",
                                    "halWriteDAC(9, 506)",
                                    "halUSleep(100000)",
                                    "halUSleep(200000)",
                                    "hal_FPGA_TEST_get_spe_rate()",
                                    "halWriteDAC(9, 455)",
                                    "halUSleep(100000)",
                                    "halUSleep(200000)",
                                    "hal_FPGA_TEST_get_spe_rate()",
                                    "halWriteDAC(9, 505)",
                                    "halUSleep(1000)",
                                    "halUSleep(20000)",
                                    "hal_FPGA_TEST_get_spe_rate()",
                                    "halWriteDAC(9, 504)",
                                    "halUSleep(1000)",
                                    "halUSleep(20000)",
                                    "hal_FPGA_TEST_get_spe_rate()",
                                    "hal_FPGA_TEST_disable_pulser()",
                                }));
}

// At pedestal 2000 the nominal count is 500 and 500 x 0.95 is exactly 475;
// evaluated in extended precision it truncates to 474 (and the probe to 473).
TEST_F(WaveKit, ScanWindowTruncatesInExtendedPrecision)
{
    halfake::setDefault("hal_FPGA_TEST_get_spe_rate", 0);
    uint32_t ret = 0;
    EXPECT_EQ(scanSPE(2000, &ret, 0), 0);
    EXPECT_EQ(ret, 525u);
    std::vector<Call> writes = halfake::callsTo("halWriteDAC");
    // Two probe writes, then one for each value from 525 down to 474, both included: 54 in all.
    // 0.95 as a double lies slightly below 0.95; extended precision keeps the product under 475,
    // while rounding to double would give 475 and one step fewer.
    ASSERT_EQ(writes.size(), 2u + (525 - 474 + 1));
    EXPECT_EQ(writes[0].args[1], 526);
    EXPECT_EQ(writes[1].args[1], 473);
    EXPECT_EQ(writes.back().args[1], 474);
}

}  // namespace

namespace {

// Strictly inside 0.95..1.05 of the set voltage, in double precision:
// at 1200 V both ends (1140, 1260) are exact and fail.
struct HvWindowRow {
    uint32_t real, set;
    BOOLEAN inside;
};

class HvWindow : public ::testing::TestWithParam<HvWindowRow> {};

TEST_P(HvWindow, StrictlyInsideBothEnds)
{
    // The readback comes first and the set voltage second. For 2047 V the limits are 1944.65 and
    // 2149.35, so 1945 to 2149 pass. A set voltage of 0 leaves an empty window, and even a
    // readback of 0 fails.
    EXPECT_EQ(hvReadbackInWindow(GetParam().real, GetParam().set), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(WaveKit, HvWindow,
                         ::testing::Values(HvWindowRow{1139, 1200, 0}, HvWindowRow{1140, 1200, 0},
                                           HvWindowRow{1141, 1200, 1}, HvWindowRow{1259, 1200, 1},
                                           HvWindowRow{1260, 1200, 0}, HvWindowRow{1261, 1200, 0},
                                           HvWindowRow{1944, 2047, 0}, HvWindowRow{1945, 2047, 1},
                                           HvWindowRow{2149, 2047, 1}, HvWindowRow{2150, 2047, 0},
                                           HvWindowRow{0, 0, 0}));

}  // namespace

// The base counts half-volts both ways.
TEST_F(WaveKit, BaseVoltsSetAndReadBack)
{
    // An odd reading shows the truncation: 2401 half-volts are 1200.5 V and read as 1200.
    halfake::pushReturn("halReadBaseADC", 2401);
    setBaseVolts(1200);
    EXPECT_EQ(readBaseVolts(), 1200u);
    EXPECT_EQ(halfake::trace(), (std::vector<std::string>{"halWriteActiveBaseDAC(2400)", "halReadBaseADC()"}));
}

// input x scale / 5000 / 8^channel, truncated.
TEST_F(WaveKit, ExpectedAmplitude)
{
    // 1200 x 40 / 5000 = 9.6 gives 9; the next channel divides by 8, 1.2 giving 1, and the one
    // after by 64, 0.15 giving 0.
    EXPECT_EQ(expectedATWDAmplitude(1200, 40.0, 0), 9u);
    EXPECT_EQ(expectedATWDAmplitude(1200, 40.0, 1), 1u);
    EXPECT_EQ(expectedATWDAmplitude(1200, 40.0, 2), 0u);
    EXPECT_EQ(expectedATWDAmplitude(5000, 25.0, 0), 25u);
    EXPECT_EQ(expectedATWDAmplitude(5000, 25.0, 1), 3u);
    EXPECT_EQ(expectedATWDAmplitude(204600, 25.0, 0), 1023u);
}

// Average of the captures in readout order, remainder dropped; a readout
// that times out adds what the capture buffer last held.
TEST_F(WaveKit, AverageOfCapturesThroughTheCallersBuffer)
{
    halfake::pushCapture(captureWith(10, 3, 20));
    halfake::pushCapture(captureWith(11, 3, 21));
    std::vector<short> capture(ATWD_SAMPLES, 0);
    std::vector<uint32_t> average(ATWD_SAMPLES, 7);
    averageATWDCaptures(1, ATWD_TRIGGER_SPE, 2, 2, capture.data(), average.data());
    EXPECT_EQ(average[0], 10u);
    EXPECT_EQ(average[3], 20u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_disc"), 2u);

    // One capture of 30 is followed by two failed readouts. They leave the caller's buffer as it
    // was, so 30 is added three times and 90 / 3 = 30; skipping them while still dividing by 3
    // would give 10.
    halfake::pushReturns("hal_FPGA_TEST_readout", {0, -1, -1});
    halfake::pushCapture(captureWith(30));
    averageATWDCaptures(1, ATWD_TRIGGER_FORCED, 2, 3, capture.data(), average.data());
    EXPECT_EQ(average, std::vector<uint32_t>(ATWD_SAMPLES, 30));
}

// With subtraction: value - pedestal + 100, 0 below; baseline 100. Without:
// the waveform kept, the baseline the pedestal's truncated mean.
TEST_F(WaveKit, BaselineWithAndWithoutPedestalSubtraction)
{
    EXPECT_EQ(atwdPedestalSubtracted(250, 200), 150u);
    EXPECT_EQ(atwdPedestalSubtracted(100, 200), 0u);
    // 99 - 200 + 100 is -1, which must become 0 instead of wrapping in the unsigned result.
    EXPECT_EQ(atwdPedestalSubtracted(99, 200), 0u);
    EXPECT_EQ(atwdPedestalSubtracted(101, 200), 1u);

    std::vector<uint32_t> pedestal(ATWD_SAMPLES, 200);
    pedestal[1] = 327;  // mean 200.99: 200
    std::vector<uint32_t> w(ATWD_SAMPLES, 210);
    w[2] = 50;
    // The call without subtraction comes first because it leaves the waveform alone; the second
    // call changes the same array in place.
    EXPECT_EQ(applyATWDBaseline(w.data(), pedestal.data(), 0), 200u);
    EXPECT_EQ(w[0], 210u);
    EXPECT_EQ(applyATWDBaseline(w.data(), pedestal.data(), 1), 100u);
    EXPECT_EQ(w[0], 110u);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[2], 0u);
}

// The peak: the first of equal maxima, skipped indices never; the edges
// pass skipped indices over, stop at window.last going up (127 without
// one) and at 0 going down; a peak below the baseline wraps the height and
// leaves width 0.
TEST_F(WaveKit, PulseInItsWindow)
{
    std::vector<uint32_t> w(ATWD_SAMPLES, 100);
    for (int i = 45; i <= 79; i++) w[static_cast<size_t>(i)] = 130;
    w[48] = w[49] = 140;
    w[60] = 999;
    const ATWD_WINDOW skipping = {127, 51, 79};
    const ATWD_WINDOW first50 = {49, -1, -1};
    const ATWD_WINDOW whole = {127, -1, -1};
    EXPECT_EQ(findATWDPeak(w.data(), whole), 60);
    EXPECT_EQ(findATWDPeak(w.data(), skipping), 48);
    ATWD_PULSE p = measureATWDPulse(w.data(), skipping, 48, 100);
    EXPECT_EQ(p.amplitude, 40u);
    // Height 40 puts the half level at 120. Going down from 48, sample 44 is the first below it;
    // going up, 51 to 79 are passed over and 80 is the first, so the width is 36.
    EXPECT_EQ(p.width, 80u - 44u);
    // Positions are counted from 1, so the peak at index 48 reports 49.
    EXPECT_EQ(p.position, 49u);
    p = measureATWDPulse(w.data(), first50, 48, 100);
    // Nothing up to index 49 falls below half height, so the upper edge keeps its value of 127 and
    // the width is 83.
    EXPECT_EQ(p.width, 127u - 44u);

    std::vector<uint32_t> low(ATWD_SAMPLES, 90);
    p = measureATWDPulse(low.data(), whole, findATWDPeak(low.data(), whole), 100);
    // 90 - 100 wraps to 4294967286 in the unsigned height, so a caller must not take a large
    // amplitude alone as proof of a pulse.
    EXPECT_EQ(p.amplitude, 0u - 10u);
    EXPECT_EQ(p.width, 0u);
    EXPECT_EQ(p.position, 1u);
}
