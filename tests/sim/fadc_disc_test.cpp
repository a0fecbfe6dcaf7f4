// Physics of the FADC, the front-end pulser and the discriminators' rate
// counters: units alone, then through the HAL, then as the FADC and
// discriminator tests see them (inputs moving outputs, what each fault
// profile does to them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "discriminator.h"
#include "fadc.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"
#include "hal_sim/board_control.h"
#include "sim_test_support.h"
#include "pulse.h"
#include "pulser.h"
#include "rng.h"
#include "sim_suite.h"

using namespace halsim;

using namespace simtest;

namespace {

// A count of the pulser's pulses over a stretch holding `pulses` of its
// periods: the whole pulses that fall in it, one more or not as the
// stretch starts on the pulser's grid.
::testing::AssertionResult wholePulses(int64_t count, double pulses)
{
    if (count == static_cast<int64_t>(std::floor(pulses)) || count == static_cast<int64_t>(std::ceil(pulses)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " is not the whole pulses of " << pulses << " periods";
}

// One FADC capture by `trigger` with mask `mask`, read on mask 4; empty
// when it timed out.
std::vector<short> fadcCapture(void (*trigger)(ULONG), ULONG mask = KEB_HAL_TRIGGER_FADC)
{
    std::vector<short> buf(Fadc::kSamples, -7);
    trigger(mask);
    if (hal_FPGA_TEST_readout(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, buf.data(),
                              Fadc::kSamples, KEB_HAL_TRIGGER_FADC) != 0)
        return {};
    return buf;
}

// Sample-by-sample average of `n` captures.
std::vector<double> averaged(int n, void (*trigger)(ULONG), ULONG mask = KEB_HAL_TRIGGER_FADC)
{
    std::vector<double> sum(Fadc::kSamples, 0.0);
    for (int i = 0; i < n; ++i) {
        const std::vector<short> c = fadcCapture(trigger, mask);
        EXPECT_FALSE(c.empty());
        for (size_t j = 0; j < c.size(); ++j) sum[j] += c[j];
    }
    for (double &v : sum) v /= n;
    return sum;
}

double meanOf(const std::vector<double> &v, size_t from, size_t to)
{
    return std::accumulate(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to),
                           0.0) /
           static_cast<double>(to - from);
}

// SPE counts of the period that ends `us` after the threshold is set.
int32_t speCountAt(ULONG threshold, uint32_t us = 21000)
{
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, threshold);
    halUSleep(us);
    return hal_FPGA_TEST_get_spe_rate();
}

// A threshold 25 counts (122 mV, 42 sigma of the noise) above the level at
// the default pedestal: no noise, every pulser pulse of 5 mV (97 counts)
// crosses it.
constexpr ULONG kQuietThreshold = 506;

}  // namespace

// --- units -------------------------------------------------------------------

TEST(Binomial, SureOutcomesDrawNothingOthersHaveTheirMoments)
{
    Rng a(4), b(4);
    EXPECT_EQ(a.binomial(780, 1.0), 780u);
    EXPECT_EQ(a.binomial(780, 0.0), 0u);
    EXPECT_EQ(a.binomial(0, 0.5), 0u);
    EXPECT_EQ(a.next(), b.next());  // no number was drawn
    for (const auto &[n, p] : std::vector<std::pair<uint64_t, double>>{{780, 0.5}, {780, 0.999}, {40, 0.1}}) {
        double sum = 0, sq = 0;
        const int draws = 4000;
        for (int i = 0; i < draws; ++i) {
            const double k = static_cast<double>(a.binomial(n, p));
            EXPECT_LE(k, static_cast<double>(n));
            sum += k;
            sq += k * k;
        }
        const double mean = sum / draws, var = sq / draws - mean * mean;
        EXPECT_NEAR(mean, n * p, 4 * std::sqrt(n * p * (1 - p) / draws) + 1e-9) << n << " " << p;
        EXPECT_NEAR(var, n * p * (1 - p), 0.15 * n * p * (1 - p) + 0.01) << n << " " << p;
    }
}

// Periodic pulses are counted one for one while their spacing exceeds the
// deadtime, each with its chance of an edge (at random); a counted pulse
// kills the next ones within the deadtime (every time); random edges and
// pulses take dead time from each other.
TEST(Discriminator, CountsPeriodicPulsesThroughTheDeadtime)
{
    Discriminator d;
    d.reset(0);
    d.setDeadtime(100);  // 2.5 us
    CountedRates c = d.counted(EdgeRates{0.0, 78000.0, 78000.0});
    EXPECT_DOUBLE_EQ(c.perPulse(), 1.0);
    EXPECT_DOUBLE_EQ(c.trialChance, 1.0);  // sure: exactly the pulses
    EXPECT_DOUBLE_EQ(c.randomHz, 0.0);
    c = d.counted(EdgeRates{0.0, 78000.0, 39000.0});
    EXPECT_DOUBLE_EQ(c.perPulse(), 0.5);
    EXPECT_DOUBLE_EQ(c.trialChance, 0.5);  // one trial a pulse: binomial
    d.setDeadtime(600);                    // 15 us: the next pulse at 12.8 us falls dead, the one at 25.6 us counts
    c = d.counted(EdgeRates{0.0, 78000.0, 78000.0});
    EXPECT_DOUBLE_EQ(c.perPulse(), 0.5);
    EXPECT_DOUBLE_EQ(c.trialChance, 1.0);  // every other pulse, every time
    // Gaps of one dead pulse plus a geometric number of chance 1/2: a pulse
    // counts 1/3 on average.
    EXPECT_NEAR(d.counted(EdgeRates{0.0, 78000.0, 39000.0}).perPulse(), 1.0 / 3.0, 1e-12);
    d.setDeadtime(400);  // 10 us, as the pulser SPE test leaves it
    c = d.counted(EdgeRates{50000.0, 78000.0, 78000.0});
    // N = R (1 - a tau) / (1 + R tau - R a tau^2), a = 78 kHz, tau = 10 us.
    const double tau = 1e-5, r = 50000.0, a = 78000.0;
    EXPECT_NEAR(c.randomHz, r * (1 - a * tau) / (1 + r * tau - r * a * tau * tau), 1e-9);
    EXPECT_NEAR(c.perPulse(), 1.0 - c.randomHz * tau, 1e-12);
    EXPECT_NEAR(d.countedHz(100000.0), 50000.0, 1e-6);  // random alone: R / (1 + R tau)
}

TEST(Discriminator, LatchesExactPulseCountsAndAddsFiredPulses)
{
    Rng rng(8);
    Discriminator d;
    d.reset(0);
    const EdgeRates pulser{0.0, 78000.0, 78000.0};
    for (int period = 1; period <= 5; ++period) {
        for (uint64_t t = (period - 1) * 10'000'000ull; t < period * 10'000'000ull; t += 500'000)
            d.accumulate(t, t + 500'000, pulser, rng);
        EXPECT_EQ(d.lastCount(), 780) << period;
    }
    d.countPulse(1.0);
    d.countPulse(0.0);
    d.countPulse(1.0);
    d.accumulate(50'000'000, 60'000'000, EdgeRates{}, rng);
    EXPECT_EQ(d.lastCount(), 2);
    d.killCounter();
    d.accumulate(60'000'000, 70'000'000, pulser, rng);
    EXPECT_EQ(d.lastCount(), 0);
}

// The shaping keeps the charge: a 9.5 ns pulser pulse comes out 70.6 ns
// wide (2.8 samples) at 9.5 / 70.6 of its height, so 5 mV peaks at 8.1
// counts: 1.6 counts per mV.
TEST(Fadc, PulseGainWidthAndCharge)
{
    Fadc f;
    f.reset(3);
    std::vector<short> flat(Fadc::kSamples), pulsed(Fadc::kSamples);
    const Pulse p{7 * Fadc::kSamplePeriodNs, 5e-3, Pulser::kFwhmNs};
    double peak = 0.0, area = 0.0;
    for (uint64_t id = 0; id < 400; ++id) {
        f.render(id, 700 * 2.5 / 1024, 1925 * 5.0 / 4096, {}, flat.data(), Fadc::kSamples);
        f.render(id, 700 * 2.5 / 1024, 1925 * 5.0 / 4096, {p}, pulsed.data(), Fadc::kSamples);
        peak += pulsed[7] - flat[7];
        for (int i = 0; i < Fadc::kSamples; ++i) area += pulsed[i] - flat[i];
    }
    peak /= 400;
    area /= 400;
    EXPECT_NEAR(peak, 8.07, 0.3);
    EXPECT_NEAR(peak / 5.0, 1.6, 0.06);  // counts per mV
    // Charge: gain x height x width x 1.0645 / 25 ns per sample.
    EXPECT_NEAR(area, Fadc::kSignalGain * 5e-3 * Pulser::kFwhmNs * kGaussFwhmArea / Fadc::kSamplePeriodNs, 0.6);
    EXPECT_NEAR(shaped(p, f.shapingFwhmNs()).fwhmNs, 70.6, 0.1);
    f.slowShaping(4.0);
    EXPECT_NEAR(shaped(p, f.shapingFwhmNs()).fwhmNs, 280.2, 0.1);
}

TEST(Fadc, StuckBitsAndExtraNoise)
{
    Fadc f;
    f.reset(3);
    std::vector<short> out(Fadc::kSamples);
    f.stickBits(0, 1u << 7);
    f.render(1, 700 * 2.5 / 1024, 1925 * 5.0 / 4096, {}, out.data(), Fadc::kSamples);
    for (short s : out) EXPECT_EQ(s & 0x80, 0);
    EXPECT_LT(*std::max_element(out.begin(), out.end()), 101);  // 184 +/- 10 reads 56 +/- 10

    Fadc quiet, noisy;
    quiet.reset(5);
    noisy.reset(5);
    noisy.addNoise(4.0);
    auto rms = [](const Fadc &fadc) {
        std::vector<short> v(Fadc::kSamples);
        fadc.render(2, 1.7, 2.35, {}, v.data(), Fadc::kSamples);
        const double m = std::accumulate(v.begin(), v.end(), 0.0) / Fadc::kSamples;
        double sq = 0;
        for (short s : v) sq += (s - m) * (s - m);
        return std::sqrt(sq / Fadc::kSamples);
    };
    EXPECT_NEAR(rms(quiet), 0.67, 0.1);  // 0.6 white and the rounding to counts
    EXPECT_NEAR(rms(noisy), 4.05, 0.3);
}

// --- through the HAL -------------------------------------------------------

// The reference DAC moves the baseline by 1023 / 2 counts per volt, 1.25
// counts per DAC count; the pedestal DAC against it by 0.62 per count.
TEST(FadcBoard, BaselineFollowsReferenceAndPedestalByTheFormulasSlope)
{
    powerOn(21);
    auto baseline = [] { return meanOf(averaged(20, hal_FPGA_TEST_trigger_forced), 0, Fadc::kSamples); };
    const double nominal = baseline();
    halWriteDAC(KEB_HAL_DAC_FAST_ADC_REF, 780);
    EXPECT_NEAR(baseline() - nominal, 80 * 1.25, 1.0);
    halWriteDAC(KEB_HAL_DAC_FAST_ADC_REF, 700);
    halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, 1845);
    halUSleep(1000);
    EXPECT_NEAR(baseline() - nominal, 80 * 5.0 / 4095 * 1023 / 2, 1.0);
}

// A forced trigger with the pulser bit fires one pulse at the amplitude DAC,
// pulser running or not, peaking at FADC sample 7; without the bit, none.
// The pulser's edge fires an armed trigger with its pulse at sample 7 too.
TEST(FadcBoard, PulserPulsePeaksAtSampleSevenForcedOrTriggered)
{
    powerOn(22);
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, 25);
    const std::vector<double> quiet = averaged(50, hal_FPGA_TEST_trigger_forced);
    const std::vector<double> forced =
        averaged(50, hal_FPGA_TEST_trigger_forced, KEB_HAL_TRIGGER_FADC | KEB_HAL_TRIGGER_FADC_ALSO);
    std::vector<double> rise(Fadc::kSamples);
    for (int i = 0; i < Fadc::kSamples; ++i) rise[i] = forced[i] - quiet[i];
    EXPECT_EQ(std::max_element(rise.begin(), rise.end()) - rise.begin(), 7);
    EXPECT_NEAR(rise[7], 8.07, 0.5);
    EXPECT_NEAR(rise[6], 0.72 * 8.07, 0.5);  // 25 ns off the peak of a 70.6 ns pulse
    EXPECT_NEAR(rise[20], 0.0, 0.3);
    EXPECT_NEAR(meanOf(quiet, 0, 20), meanOf(quiet, 100, 120), 0.3);  // the pulser is off: no pulse without bit 8

    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, kQuietThreshold);
    hal_FPGA_TEST_enable_pulser();
    const std::vector<double> triggered = averaged(50, hal_FPGA_TEST_trigger_disc);
    for (int i = 0; i < Fadc::kSamples; ++i) rise[i] = triggered[i] - quiet[i];
    EXPECT_EQ(std::max_element(rise.begin(), rise.end()) - rise.begin(), 7);
    EXPECT_NEAR(rise[7], 8.07, 0.5);
}

// While the pulser runs at 78 kHz (12.8 us, one FADC record) a forced
// capture holds one of its pulses wherever the grid puts it.
TEST(FadcBoard, RunningPulserShowsInForcedCaptures)
{
    powerOn(23);
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, 200);  // 40 mV: 64 counts
    hal_FPGA_TEST_enable_pulser();
    for (int i = 0; i < 5; ++i) {
        const std::vector<short> c = fadcCapture(hal_FPGA_TEST_trigger_forced);
        EXPECT_GT(*std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end()), 40) << i;
        halUSleep(3);
    }
    hal_FPGA_TEST_disable_pulser();
    const std::vector<short> c = fadcCapture(hal_FPGA_TEST_trigger_forced);
    EXPECT_LE(*std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end()), 10);
}

// Mains hum on the front-end input moves the discriminators' level by 23
// threshold counts but never reaches the AC-coupled FADC.
TEST(FadcBoard, HumReachesTheDiscriminatorsNotTheFadc)
{
    powerOn(24, {"front_end_hum"});
    std::vector<double> means;
    for (int i = 0; i < 20; ++i) {
        const std::vector<short> c = fadcCapture(hal_FPGA_TEST_trigger_forced);
        means.push_back(std::accumulate(c.begin(), c.end(), 0.0) / Fadc::kSamples);
        halUSleep(1234);
    }
    const auto [lo, hi] = std::minmax_element(means.begin(), means.end());
    EXPECT_LT(*hi - *lo, 1.5);  // the reference's wander; the hum would move it 14 counts
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_100MS);
    EXPECT_GT(speCountAt(500, 210000), 0);  // 19 counts above the level: the hum's crests count
}

// Under hum the counters integrate in steps of 0.5 ms: a count over 100 ms (six hum
// cycles) at a threshold the hum's crests reach does not depend on the
// hum's phase when the period starts.
TEST(FadcBoard, CountersFollowTheHumWithoutAliasing)
{
    std::vector<double> counts;
    for (uint32_t offsetUs = 0; offsetUs < 16667; offsetUs += 1667) {
        powerOn(25, {"front_end_hum"});
        halUSleep(offsetUs);
        hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_100MS);
        counts.push_back(speCountAt(502, 210000));
    }
    const auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_GT(*lo, 0.0);
    EXPECT_LT(*hi / *lo, 1.5);
}

// Counters read every 0.5 ms integrate step by step; read once after
// three periods they count only the last, in one step. Over 300 periods
// the counts have the same mean and variance either way: at the noise
// edge (random edges and pulser pulses through the deadtime) and on the
// pulser's peak (half of its pulses clear the threshold).
TEST(FadcBoard, LazyCountingKeepsTheCountsMeanAndVariance)
{
    struct Moments {
        double mean = 0.0;
        double variance = 0.0;
    };
    auto counts = [](ULONG threshold, bool stepwise) {
        powerOn(28);
        halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, 25);
        hal_FPGA_TEST_enable_pulser();
        halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, threshold);
        hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
        const int n = 300;
        std::vector<double> c;
        for (int i = 0; i < n; ++i) {
            if (stepwise)
                for (int step = 0; step < 21; ++step) {
                    halUSleep(500);
                    (void)hal_FPGA_TEST_get_spe_rate();
                }
            else
                halUSleep(30000);
            c.push_back(hal_FPGA_TEST_get_spe_rate());
        }
        Moments m;
        m.mean = std::accumulate(c.begin(), c.end(), 0.0) / n;
        for (double x : c) m.variance += (x - m.mean) * (x - m.mean) / (n - 1);
        return m;
    };
    for (ULONG threshold : {483u, 578u}) {
        const Moments fine = counts(threshold, true), lazy = counts(threshold, false);
        EXPECT_GT(fine.variance, 10.0) << threshold;  // counts that vary, not a sure number
        EXPECT_NEAR(lazy.mean, fine.mean, 5.0 * std::sqrt(2.0 * fine.variance / 300)) << threshold;
        EXPECT_NEAR(lazy.variance / fine.variance, 1.0, 0.4) << threshold;
    }
}

// The pulser is counted exactly: the whole pulses of its grid that fall in
// a period while they clear the threshold (781 or 782 every 10 ms, 7812 or
// 7813 every 100 ms at 78125 Hz, the table's 78 kHz), half of them
// with a deadtime longer than their spacing, half at a threshold on their
// peak; nothing below the level, where the comparator stays high.
TEST(FadcBoard, PulserIsCountedPulseByPulse)
{
    powerOn(26);
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, 25);
    hal_FPGA_TEST_enable_pulser();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(wholePulses(speCountAt(kQuietThreshold), 781.25)) << i;
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_100MS);
    EXPECT_TRUE(wholePulses(speCountAt(kQuietThreshold, 210000), 7812.5));
    hal_FPGA_TEST_set_deadtime(600);  // 15 us
    EXPECT_TRUE(wholePulses(speCountAt(kQuietThreshold, 210000), 3906.25));
    hal_FPGA_TEST_set_deadtime(100);
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
    // 5 mV x 94.4 = 472 mV = 96.7 counts above 481.25: a threshold of 578
    // sits on the peak, half the pulses clear it.
    double sum = 0;
    for (int i = 0; i < 20; ++i) sum += speCountAt(578);
    EXPECT_NEAR(sum / 20, 390, 60);
    EXPECT_EQ(speCountAt(440), 0);
    hal_FPGA_TEST_set_pulser_rate(KEB_HAL_FPGA_PULSER_RATE_1_2k);
    EXPECT_TRUE(wholePulses(speCountAt(kQuietThreshold), 12.207));
}

// A forced trigger's pulser pulse is counted once when it clears the threshold.
TEST(FadcBoard, FiredPulserPulseIsCounted)
{
    powerOn(27);
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, 25);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, kQuietThreshold);
    halUSleep(10000);
    for (int i = 0; i < 3; ++i)
        fadcCapture(hal_FPGA_TEST_trigger_forced, KEB_HAL_TRIGGER_FADC | KEB_HAL_TRIGGER_FADC_ALSO);
    halUSleep(11000);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 3);
}

// --- the tests' view ---------------------------------------------------------

// The pulser's amplitude sets where the plateau ends: its falling edge sits
// amplitude x 94.4 above the pedestal's zero (481), at 4.88 mV a step.
TEST(DiscTests, PulserAmplitudeMovesThePlateauEdge)
{
    powerOn(31);
    for (const auto &[uvolt, dac] : std::vector<std::pair<uint32_t, double>>{{3000, 18}, {2000, 12}}) {
        const simsuite::Outcome o = simsuite::runTest("gate_probe", {{"pulser_amplitude_uvolt", uvolt}});
        EXPECT_TRUE(o.passed) << uvolt;
        const double edgeCounts = dac * Pulser::kVoltsPerCount * Discriminator::kSpeGain / (5.0 / 1024);
        const uint32_t end = o.scalars.at("gate_probe_end_flat_range");
        EXPECT_NEAR(end, 481.25 + edgeCounts, 2.0) << uvolt;
        EXPECT_LT(o.scalars.at("gate_probe_noise_uvolt"), 200u) << uvolt;
    }
    const simsuite::Outcome mpe = simsuite::runTest("gate_probe", {{"disc_spe_or_mpe", 1}});
    EXPECT_TRUE(mpe.passed);
    EXPECT_TRUE(wholePulses(mpe.scalars.at("gate_probe_flat_range_rate"), 781.25));
}

// The pulser tests follow the pulser's amplitude and rate.
TEST(FadcTests, HeightAndCountFollowThePulser)
{
    powerOn(32);
    const simsuite::Outcome kick = simsuite::runTest("stream_amp_kick", {{"pulser_amplitude_uvolt", 10000}});
    EXPECT_TRUE(kick.passed);
    EXPECT_NEAR(kick.scalars.at("stream_amp_inject_amplitude"), 16.0, 1.0);
    const simsuite::Outcome crowd = simsuite::runTest("inject_lone_crowd", {{"repetition_rate", 78000}});
    EXPECT_TRUE(crowd.passed);
    EXPECT_TRUE(wholePulses(crowd.scalars.at("measured_rate") / 10, 7812.5));  // the table's 78000
}

// The baseline test's mean follows the reference DAC by the expected
// baseline's slope, 1.25 counts per count, and passes where that puts it.
TEST(FadcTests, ReferenceMovesTheMeasuredBaselineByTheFormulasSlope)
{
    powerOn(33);
    const simsuite::Outcome nominal = simsuite::runTest("stream_rest");
    const simsuite::Outcome higher = simsuite::runTest("stream_rest", {{"fadc_reference_dac", 740}});
    EXPECT_TRUE(higher.passed);
    EXPECT_NEAR(static_cast<double>(higher.scalars.at("stream_rest_mean")) - nominal.scalars.at("stream_rest_mean"),
                40 * 1.25, 1.0);
    const simsuite::Outcome high = simsuite::runTest("stream_rest", {{"fadc_reference_dac", 800}});
    EXPECT_FALSE(high.passed);  // 309 expected and measured: beyond 249
    EXPECT_NEAR(high.scalars.at("stream_rest_mean"), nominal.scalars.at("stream_rest_mean") + 125.0, 1.0);
}

// What each profile of the FADC and the pulser, and the counter's, does to
// the tests that catch it.
TEST(FadcDiscProfiles, OutputsShowTheDefect)
{
    auto suite = [](const std::string &fault) {
        std::string error;
        std::vector<simsuite::Outcome> all = simsuite::runSuite(3, {fault}, &error);
        EXPECT_EQ(error, "");
        return all;
    };
    auto get = [](const std::vector<simsuite::Outcome> &all, const std::string &test) {
        return *std::find_if(all.begin(), all.end(), [&](const simsuite::Outcome &o) { return o.test == test; });
    };

    auto r = suite("fadc_bit7_stuck_low");
    EXPECT_LT(get(r, "stream_rest").scalars.at("stream_rest_mean"), 80u);
    EXPECT_TRUE(get(r, "stream_amp_kick").passed);  // the pulse rides on 56: bit 7 stays low

    r = suite("fadc_noisy");
    EXPECT_GE(get(r, "stream_rest").scalars.at("stream_rest_rms"), 3000u);  // 4.06 rms: 3 or 4 whole counts
    EXPECT_GT(get(r, "stream_rest").scalars.at("stream_rest_max") - get(r, "stream_rest").scalars.at("stream_rest_min"),
              20u);

    r = suite("fadc_shaper_slow");
    EXPECT_LE(get(r, "stream_amp_kick").scalars.at("stream_amp_inject_amplitude"), 3u);
    EXPECT_GE(get(r, "stream_amp_kick").scalars.at("stream_amp_inject_width"), 8u);

    r = suite("pulser_dac_open");
    EXPECT_EQ(get(r, "stream_amp_kick").scalars.at("stream_amp_inject_amplitude"), 0u);
    EXPECT_EQ(get(r, "stream_amp_inject").arrays.at("stream_amp_inject_waveform"),
              std::vector<uint32_t>(Fadc::kSamples, 0));  // the first capture timed out
    EXPECT_EQ(get(r, "gate_probe").scalars.at("gate_probe_end_flat_range"), 0u);
    EXPECT_EQ(get(r, "inject_lone_crowd").scalars.at("measured_rate"), 0u);

    r = suite("pulser_half_rate");
    EXPECT_TRUE(wholePulses(get(r, "inject_lone_crowd").scalars.at("measured_rate") / 10, 61.035));  // 1200 Hz named
    EXPECT_TRUE(wholePulses(get(r, "gate_probe").arrays.at("disc_sum_waveform")[150], 390.625));
    EXPECT_TRUE(get(r, "stream_amp_inject").passed);

    r = suite("spe_counter_dead");
    const std::vector<uint32_t> curve = get(r, "gate_probe").arrays.at("disc_sum_waveform");
    EXPECT_TRUE(std::all_of(curve.begin(), curve.end(), [](uint32_t v) { return v == 0; }));
    EXPECT_EQ(get(r, "stream_amp_inject").scalars.at("triggerable_spe_dac"), 505u);  // nothing counted: U
    EXPECT_TRUE(get(r, "stream_amp_inject").passed);                                 // the comparator still triggers

    r = suite("pedestal_dac_half_reference");
    EXPECT_GT(get(r, "stream_rest").scalars.at("stream_rest_mean"), 300u);
    EXPECT_EQ(get(r, "inject_lone_crowd").scalars.at("measured_rate"), 0u);  // level 240: threshold far above

    r = suite("front_end_hum");
    EXPECT_NE(get(r, "inject_lone_crowd").scalars.at("measured_rate"), 1200u);
    EXPECT_TRUE(get(r, "stream_rest").passed);  // the FADC is AC-coupled
}
