// The peak-to-valley test through its descriptor, against the recording
// fake HAL: its set-up and pedestal, the discriminator search, the
// histogram and its end bins, the three-stage peak and valley search, the
// bisection and the random voltages, the verdict, the refused inputs and a
// capture that does not come.
#include "cathode_crest_dip_defs.h"
#include "failing_allocation.h"
#include "hv_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace hvtest;

constexpr short kPedestal = 100;
constexpr int kPedestalCaptures = 500;

// A histogram to produce: bin -> captures, with the SPE height 60 (bins 5
// counts wide).
using Bins = std::map<int, int>;

// One capture maximum per histogram entry: the middle of its bin.
std::vector<int> maximaOf(const Bins &bins)
{
    std::vector<int> out;
    for (const auto &[bin, count] : bins) out.insert(out.end(), count, bin * 5 + 2);
    return out;
}

// Pedestal captures read a flat kPedestal; each try's captures then take
// the maxima in turn (every try the same), as one sample above a flat
// pedestal, or the whole record for a negative maximum.
void scriptCaptures(const std::vector<int> &maxima)
{
    halfake::setCaptureSource([maxima](uint64_t n) {
        if (n < kPedestalCaptures || maxima.empty()) return halfake::Capture{std::vector<short>(128, kPedestal), {}};
        const int m = maxima[(n - kPedestalCaptures) % maxima.size()];
        std::vector<short> samples(128, static_cast<short>(kPedestal + std::min(m, 0)));
        samples[40] = static_cast<short>(kPedestal + m);
        return halfake::Capture{samples, {}};
    });
}

int total(const Bins &b)
{
    int n = 0;
    for (const auto &[bin, count] : b) n += count;
    return n;
}

// `bins` topped up to `captures` with bins of 3 from bin 20 on, after
// anything the search looks at.
Bins filled(Bins bins, int captures)
{
    for (int bin = 20, rest = captures - total(bins); rest > 0; bin++, rest -= 3) bins[bin] = std::min(rest, 3);
    return bins;
}

// The histogram of the design example, 120 captures: noise peak in bin 1,
// valley of 3 from bin 4, SPE peak 20 in `speBin`.
Bins exampleBins(int speBin = 12)
{
    Bins b = {{1, 30}, {2, 10}, {3, 4}};
    for (int i = 4; i < speBin - 1; i++) b[i] = 3;
    b[speBin - 1] = 8;
    b[speBin] = 20;
    b[speBin + 1] = 10;
    b[speBin + 2] = 5;
    return filled(b, 120);
}

struct Outputs {
    BOOLEAN passed = 0;
    uint32_t ratio = 0, peak = 0, disc = 0, volts = 0;
    std::vector<uint32_t> hist;
    std::string error;
};

class CathodeCrestDip : public ModuleTest {
protected:
    CathodeCrestDip() : ModuleTest(cathode_crest_dip_descriptor) {}

    Outputs dip(uint32_t captures, uint32_t chip = 0, uint32_t channel = 0, uint32_t height = 60)
    {
        set("atwd_chip_a_or_b", chip);
        set("atwd_channel", channel);
        set("atwd_spe_height", height);
        set("pv_trig_cnt", captures);
        Outputs o;
        o.hist.assign(60, kUntouched);
        attachArray(cathode_crest_dip_descriptor, "hist_array", o.hist);
        o.passed = run();
        o.ratio = out("pv_ratio_10");
        o.peak = out("hist_spe_peak");
        o.disc = out("spe_disc_dac");
        o.volts = out("hv_set_volt");
        o.error = heldError();
        return o;
    }
};

// The high-voltage set points written, in counts.
std::vector<int64_t> hvWrites()
{
    std::vector<int64_t> out;
    for (const halfake::Call &c : halfake::callsTo("halWriteActiveBaseDAC")) out.push_back(c.args[0]);
    return out;
}

// The SPE thresholds written, in order.
std::vector<int64_t> thresholds()
{
    std::vector<int64_t> out;
    for (const halfake::Call &c : halfake::callsTo("halWriteDAC"))
        if (c.args[0] == KEB_HAL_DAC_SINGLE_SPE_THRESH) out.push_back(c.args[1]);
    return out;
}

std::vector<std::string> repeated(const std::vector<std::string> &calls, int times)
{
    std::vector<std::string> out;
    for (int i = 0; i < times; i++) out.insert(out.end(), calls.begin(), calls.end());
    return out;
}

TEST_F(CathodeCrestDip, DescriptorAndTable)
{
    expectDescriptor(cathode_crest_dip_descriptor, "cathode_crest_dip", "PMT Peak-to-Valley", 20u,
                     {
                         {"atwd_chip_a_or_b", "input", "unsignedInt", "1", "0", "0", "1"},
                         {"atwd_channel", "input", "unsignedInt", "3", "0", "0", "1"},
                         {"atwd_spe_height", "input", "unsignedInt", "200", "1", "80", "1"},
                         {"pv_trig_cnt", "input", "unsignedInt", "100000", "1", "2000", "1"},
                         {"pv_ratio_10", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"hist_spe_peak", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"hist_array", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "60"},
                         {"spe_disc_dac", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"hv_set_volt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                     });
}

// Chip B, channel 0: the DACs, the base at 10 V for the pedestal of 500
// forced captures, then one try at 1400 V whose SPE peak lands in bin 12,
// which ends the search; the base off.
TEST_F(CathodeCrestDip, SequenceOfOneSuccessfulTry)
{
    const Bins bins = exampleBins();
    scriptCaptures(maximaOf(bins));
    const int n = total(bins);
    Outputs o = dip(static_cast<uint32_t>(n));

    std::vector<std::string> prescan;
    for (int i = 0; i < 8; i++)
        prescan.insert(prescan.end(),
                       {"hal_FPGA_TEST_trigger_forced(2)", "hal_FPGA_TEST_readout_done(2)", "halUSleep(1000)"});
    std::vector<std::string> want = {"halWriteDAC(4, 850)",  "halWriteDAC(5, 2097)", "halWriteDAC(6, 3000)",
                                     "halWriteDAC(3, 2048)", "halWriteDAC(7, 1925)", "halWriteDAC(9, 500)",
                                     "halPowerUpBase()",     "halEnableBaseHV()",    "halWriteActiveBaseDAC(20)",
                                     "halUSleep(5000000)"};
    want = joined({want,
                   prescan,
                   repeated({"hal_FPGA_TEST_trigger_forced(2)", "hal_FPGA_TEST_readout_done(2)",
                             "hal_FPGA_TEST_readout(17, 128, 0, 0, 2)"},
                            kPedestalCaptures),
                   {"halWriteActiveBaseDAC(2800)", "halUSleep(5000000)", "halWriteDAC(9, 500)", "halUSleep(500000)",
                    "hal_FPGA_TEST_get_spe_rate()"},
                   prescan,
                   repeated({"hal_FPGA_TEST_trigger_disc(2)", "hal_FPGA_TEST_readout_done(2)",
                             "hal_FPGA_TEST_readout(17, 128, 0, 0, 2)"},
                            n),
                   {"halPowerDownBase()"}});
    EXPECT_EQ(halfake::trace(), want);
    EXPECT_EQ(o.ratio, 66u);  // 20 x 10 / 3
    EXPECT_EQ(o.peak, 60u);   // bin 12 x 300 / 60
    EXPECT_EQ(o.disc, 500u);
    EXPECT_EQ(o.volts, 1400u);
    EXPECT_EQ(o.passed, 1);
    for (int bin = 0; bin < 60; bin++)
        EXPECT_EQ(o.hist[bin], static_cast<uint32_t>(bins.count(bin) ? bins.at(bin) : 0)) << bin;
}

// The chip's DAC bank and trigger mask, and the buffer of the channel for
// both chip groups.
TEST_F(CathodeCrestDip, ChipAndChannelSelectTheBankMaskAndBuffers)
{
    struct Case {
        uint32_t chip, channel;
        int mask, buffers, bank;
    } cases[] = {{1, 3, 1, 0x88, 0}, {0, 2, 2, 0x44, 4}, {7, 0, 1, 0x11, 0}};
    for (const Case &c : cases) {
        startClean(cathode_crest_dip_descriptor);
        scriptCaptures(maximaOf(exampleBins()));
        dip(static_cast<uint32_t>(total(exampleBins())), c.chip, c.channel);
        EXPECT_EQ(halfake::calls().front(), (halfake::Call{"halWriteDAC", {c.bank, 850}})) << c.chip;
        const halfake::Call last = *halfake::lastCall("hal_FPGA_TEST_readout");
        EXPECT_EQ(last.args, (std::vector<int64_t>{c.buffers, 128, 0, 0, c.mask})) << c.chip << " " << c.channel;
        EXPECT_EQ(halfake::callsTo("hal_FPGA_TEST_trigger_disc").front().args[0], c.mask);
    }
}

// The discriminator rises from 500 until the rate is 400 or less, and stops
// at 550 whatever the rate.
TEST_F(CathodeCrestDip, DiscriminatorSearch)
{
    struct Case {
        int firstQuiet;  // the first threshold whose rate is 400; never below it if beyond 550
        uint32_t disc;
    } cases[] = {{500, 500}, {503, 503}, {550, 550}, {600, 550}};
    for (const Case &c : cases) {
        startClean(cathode_crest_dip_descriptor);
        scriptCaptures(maximaOf(exampleBins()));
        halfake::setReturnSource("hal_FPGA_TEST_get_spe_rate", [&c](const halfake::Call &) {
            return *halfake::dacCount(KEB_HAL_DAC_SINGLE_SPE_THRESH) >= static_cast<uint32_t>(c.firstQuiet) ? 400 : 401;
        });
        Outputs o = dip(static_cast<uint32_t>(total(exampleBins())));
        std::vector<int64_t> want = {500};  // the set-up's
        for (int64_t t = 500; t <= c.disc; t++) want.push_back(t);
        EXPECT_EQ(thresholds(), want) << c.firstQuiet;
        EXPECT_EQ(o.disc, c.disc) << c.firstQuiet;
    }
}

// Histogram end bins: below 0 counts in bin 0, hist_max (300) and above in
// bin 59; bins are 5 counts wide.
TEST_F(CathodeCrestDip, HistogramEndBins)
{
    scriptCaptures({-3, 0, 4, 5, 299, 300, 1000});
    Outputs o = dip(7);
    std::vector<uint32_t> want(60, 0);
    want[0] = 3;
    want[1] = 1;
    want[59] = 3;
    EXPECT_EQ(o.hist, want);
}

// The verdict on the last try's ratio: 20 passes, 19 fails.
TEST_F(CathodeCrestDip, RatioTwentyPassesNineteenFails)
{
    for (int spe : {20, 19}) {
        startClean(cathode_crest_dip_descriptor);
        Bins b = {{1, 100}, {2, 40}, {11, 13}, {12, spe}, {13, 14}};
        for (int i = 3; i <= 10; i++) b[i] = 10;
        scriptCaptures(maximaOf(b));
        Outputs o = dip(static_cast<uint32_t>(total(b)));
        EXPECT_EQ(o.ratio, static_cast<uint32_t>(spe)) << spe;
        EXPECT_EQ(o.passed, spe == 20 ? 1 : 0) << spe;
    }
}

// The stages' shares of the captures and their strict comparisons: a noise
// peak above 5 %, a valley above 1 % that a bin above 1.25 x it ends; the
// SPE stage starts at bin 0, so a later peak must beat bin 0's count.
// Without all three the ratio and the peak are 0.
TEST_F(CathodeCrestDip, PeakAndValleySearchStages)
{
    Bins noiseBase = {{2, 2}, {11, 4}, {12, 5}, {13, 3}};
    for (int bin = 3; bin <= 10; bin++) noiseBase[bin] = 3;
    Bins noise5 = noiseBase, noise6 = noiseBase;
    noise5[1] = 5;
    noise6[1] = 6;
    struct Case {
        const char *name;
        Bins bins;
        uint32_t ratio, peak;
    } cases[] = {
        {"noise peak 5 of 100: not above 5 %", filled(noise5, 100), 0, 0},
        {"noise peak 6 of 100", filled(noise6, 100), 25, 60},
        {"valley 1 of 100: not above 1 %", filled({{1, 40}, {2, 15}, {3, 1}, {4, 5}, {12, 9}, {13, 4}}, 100), 0, 0},
        {"valley 2 of 100", filled({{1, 40}, {2, 15}, {3, 2}, {4, 5}, {12, 9}, {13, 4}}, 100), 25, 20},
        {"rise to 1.25 x the valley: not above", filled({{1, 60}, {2, 20}, {3, 4}, {4, 5}, {12, 8}, {13, 3}}, 100), 0,
         0},
        {"rise to 1.5 x the valley", filled({{1, 60}, {2, 19}, {3, 4}, {4, 6}, {12, 8}, {13, 3}}, 100), 15, 20},
        {"SPE peak stays at bin 0", {{0, 40}, {1, 50}, {2, 10}, {3, 4}, {4, 6}, {6, 30}, {7, 10}}, 100, 0},
    };
    for (const Case &c : cases) {
        startClean(cathode_crest_dip_descriptor);
        scriptCaptures(maximaOf(c.bins));
        Outputs o = dip(static_cast<uint32_t>(total(c.bins)));
        EXPECT_EQ(o.ratio, c.ratio) << c.name;
        EXPECT_EQ(o.peak, c.peak) << c.name;
    }
}

// An SPE peak below the target bin raises the range's lower end to the
// voltage tried, one above lowers the upper end; the next try is the new
// middle, and the try that finds the gain sets the middle once more.
TEST_F(CathodeCrestDip, BisectionFollowsThePeakBin)
{
    struct Case {
        int firstBin;
        int64_t secondCount;
        uint32_t volts;
    } cases[] = {{10, 3050, 1525}, {14, 2550, 1275}};
    for (const Case &c : cases) {
        startClean(cathode_crest_dip_descriptor);
        const std::vector<int> first = maximaOf(exampleBins(c.firstBin));
        const std::vector<int> second = maximaOf(exampleBins(12));
        ASSERT_EQ(first.size(), second.size());
        std::vector<int> both = first;
        both.insert(both.end(), second.begin(), second.end());
        scriptCaptures(both);
        Outputs o = dip(static_cast<uint32_t>(first.size()));
        EXPECT_EQ(hvWrites(), (std::vector<int64_t>{20, 2800, c.secondCount})) << c.firstBin;
        EXPECT_EQ(o.volts, c.volts) << c.firstBin;
        EXPECT_EQ(o.peak, 60u);
    }
}

// With no noise peak found every try draws the next voltage at random in
// the range from rand; after 20 tries the test fails with ratio 0. The
// draws follow rand's seed, so the same seed replays the run.
TEST_F(CathodeCrestDip, NoPeakDrawsRandomVoltagesForTwentyTries)
{
    scriptCaptures({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 12});
    std::srand(11);
    Outputs o = dip(11);
    const std::vector<int64_t> first = hvWrites();
    ASSERT_EQ(first.size(), 21u);  // the pedestal's 10 V and 20 tries
    EXPECT_EQ(first[1], 2800);
    std::srand(11);
    const int r = std::rand();
    const auto expected =
        static_cast<int64_t>(1150 + static_cast<double>(500.0f * static_cast<float>(r)) / 2147483648.0);
    EXPECT_EQ(first[2], expected * 2);
    for (size_t i = 2; i < first.size(); i++) {
        EXPECT_GE(first[i], 2300);
        EXPECT_LT(first[i], 3300);
    }
    EXPECT_EQ(o.ratio, 0u);
    EXPECT_EQ(o.passed, 0);

    startClean(cathode_crest_dip_descriptor);
    scriptCaptures({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 12});
    std::srand(11);
    dip(11);
    EXPECT_EQ(hvWrites(), first);
}

// A channel beyond 3 has no readout slot and an SPE height of 0 divides by
// zero: refused before the board is touched, the outputs 0.
TEST_F(CathodeCrestDip, UnusableInputsAreRefused)
{
    struct Case {
        uint32_t channel, height;
        const char *error;
    } cases[] = {
        {4, 60, "cathode_crest_dip: atwd_channel must be 0 to 3"},
        {0, 0, "cathode_crest_dip: atwd_spe_height must be at least 1"},
    };
    for (const Case &c : cases) {
        startClean(cathode_crest_dip_descriptor);
        set("pv_ratio_10", kUntouched);
        Outputs o = dip(100, 0, c.channel, c.height);
        EXPECT_EQ(o.passed, 0);
        EXPECT_EQ(o.error, c.error);
        EXPECT_TRUE(halfake::calls().empty());
        EXPECT_EQ(o.ratio, 0u);
        EXPECT_EQ(o.hist, std::vector<uint32_t>(60, 0));
    }
}

TEST_F(CathodeCrestDip, MaximaThatCannotBeStoredAreRefused)
{
    FailingAllocation failing;
    Outputs o = dip(2000);
    EXPECT_EQ(o.passed, 0);
    EXPECT_EQ(o.error, "cathode_crest_dip: no memory for the maxima of pv_trig_cnt captures");
    EXPECT_TRUE(halfake::calls().empty());
}

// A capture that does not arrive (a dead tube or discriminator) ends the
// run at once with the base powered down; the reason is in the error
// holder.
TEST_F(CathodeCrestDip, CaptureThatDoesNotArriveEndsTheRunWithTheBaseOff)
{
    scriptCaptures(maximaOf(exampleBins()));
    halfake::pushReturns("hal_FPGA_TEST_readout", std::vector<int64_t>(kPedestalCaptures, 0));
    halfake::pushReturn("hal_FPGA_TEST_readout", -1);
    Outputs o = dip(static_cast<uint32_t>(total(exampleBins())));
    EXPECT_EQ(o.passed, 0);
    EXPECT_EQ(o.error, "ATWD capture (trigger mask 2) was not read out");
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_disc"), 1u);
    EXPECT_EQ(halfake::trace().back(), "halPowerDownBase()");
}

// A prescan that never completes ends the run the same way.
TEST_F(CathodeCrestDip, PrescanThatNeverCompletesEndsTheRunWithTheBaseOff)
{
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    Outputs o = dip(100);
    EXPECT_EQ(o.passed, 0);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
    EXPECT_EQ(halfake::trace().back(), "halPowerDownBase()");
    EXPECT_NE(o.error, "");
}

}  // namespace
