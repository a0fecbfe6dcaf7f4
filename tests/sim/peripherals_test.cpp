// Physics of the board's peripherals, one unit at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "analog_mux.h"
#include "atwd.h"
#include "comm_link.h"
#include "dac_bank.h"
#include "decay.h"
#include "discriminator.h"
#include "front_end.h"
#include "hal/KEB_MB_pld.h"
#include "hv_base.h"
#include "sim_test_support.h"
#include "leds.h"
#include "local_coincidence.h"
#include "pmt.h"
#include "mux/quiet_input.h"
#include "mux/square_clock.h"
#include "pulse.h"
#include "pulser.h"
#include "rng.h"
#include "sources/noise_source.h"
#include "sources/led_source.h"
#include "sources/pmt_source.h"
#include "sources/pulser_source.h"

using namespace halsim;
using namespace simtest;

TEST(Rng, SameSeedSameNumbersOtherSeedOthers)
{
    Rng a(42), b(42), c(43);
    for (int i = 0; i < 100; ++i) {
        const uint64_t x = a.next();
        EXPECT_EQ(x, b.next());
        EXPECT_NE(x, c.next());
    }
}

TEST(Rng, GaussianHasUnitMomentsAndPoissonItsMean)
{
    Rng r(7);
    double sum = 0, sq = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double g = r.gaussian();
        sum += g;
        sq += g * g;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(sq / n, 1.0, 0.02);
    for (double mean : {0.5, 20.0, 5000.0}) {
        double total = 0;
        for (int i = 0; i < 2000; ++i) total += static_cast<double>(r.poisson(mean));
        EXPECT_NEAR(total / 2000, mean, 4 * std::sqrt(mean / 2000) + 1e-9) << mean;
    }
}

// The ziggurat's deviates follow the normal distribution in the body, at
// the layers' edges and in the tail beyond the base layer (3.44): the share
// between each pair of bounds is within 5 sigma of the normal's, and the
// fourth moment is 3.
TEST(Rng, ZigguratFollowsTheNormalIntoItsTails)
{
    const std::vector<double> bounds = {-5.0, -4.0, -Ziggurat::kTail, -3.0, -2.0, -1.0, -0.3, 0.0, 0.3, 1.0,
                                        2.0,  3.0,  Ziggurat::kTail,  4.0,  5.0};
    auto phi = [](double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); };
    std::vector<uint64_t> counts(bounds.size() + 1, 0);
    Rng r(11);
    const int n = 4'000'000;
    double fourth = 0.0;
    for (int i = 0; i < n; ++i) {
        const double g = r.gaussian();
        fourth += g * g * g * g;
        counts[std::upper_bound(bounds.begin(), bounds.end(), g) - bounds.begin()]++;
    }
    EXPECT_NEAR(fourth / n, 3.0, 0.03);
    for (size_t k = 0; k < counts.size(); ++k) {
        const double lo = k == 0 ? 0.0 : phi(bounds[k - 1]);
        const double hi = k == bounds.size() ? 1.0 : phi(bounds[k]);
        const double expected = (hi - lo) * n;
        EXPECT_NEAR(static_cast<double>(counts[k]), expected, 5.0 * std::sqrt(expected) + 1.0) << k;
    }
}

// A block of deviates is the same numbers, bit for bit, as as many single
// draws, and leaves the generator where they leave it: over blocks long
// enough to pass through rejected points and the tail.
TEST(Rng, BlockOfDeviatesIsTheSingleDraws)
{
    for (const uint64_t seed : {1u, 2u, 99u}) {
        Rng one(seed), block(seed);
        int rare = 0;
        for (const int n : {1, 0, 7, 128, 512, 20000}) {
            std::vector<double> out(static_cast<size_t>(n) + 1, -99.0);
            block.gaussians(out.data(), n);
            for (int k = 0; k < n; ++k) {
                const double g = one.gaussian();
                ASSERT_EQ(out[static_cast<size_t>(k)], g) << seed << " " << n << " " << k;
                rare += std::fabs(g) > Ziggurat::kTail;
            }
            EXPECT_EQ(out[static_cast<size_t>(n)], -99.0);
            EXPECT_EQ(block.next(), one.next());
        }
        EXPECT_GT(rare, 0) << seed;
    }
}

struct DacCase {
    uint8_t channel;
    uint32_t written;
    uint32_t held;
};

class DacWidth : public ::testing::TestWithParam<DacCase> {};

// 12-bit channels 0-7 and 10-bit channels 8-15 keep the low bits.
TEST_P(DacWidth, KeepsTheLowBitsOfItsWidth)
{
    DacBank d;
    d.reset();
    d.write(GetParam().channel, GetParam().written);
    EXPECT_EQ(d.count(GetParam().channel), GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(Channels, DacWidth,
                         ::testing::Values(DacCase{7, 4095, 4095}, DacCase{7, 4096, 0}, DacCase{0, 5000, 904},
                                           DacCase{9, 1023, 1023}, DacCase{9, 2231, 183}, DacCase{9, 2462, 414},
                                           DacCase{15, 1024, 0}));

TEST(DacBank, PowerOnNominalAndVolts)
{
    DacBank d;
    d.reset();
    EXPECT_EQ(d.count(KEB_HAL_DAC_PMT_FE_PEDESTAL), 1925u);
    EXPECT_DOUBLE_EQ(d.volts(KEB_HAL_DAC_PMT_FE_PEDESTAL), 1925 * 5.0 / 4096);
    d.write(KEB_HAL_DAC_SINGLE_SPE_THRESH, 512);
    EXPECT_DOUBLE_EQ(d.volts(KEB_HAL_DAC_SINGLE_SPE_THRESH), 2.5);
    d.write(KEB_HAL_DAC_FAST_ADC_REF, 512);
    EXPECT_DOUBLE_EQ(d.volts(KEB_HAL_DAC_FAST_ADC_REF), 1.25);
    EXPECT_EQ(d.count(16), 0u);
}

TEST(DacBank, BrokenLoadAndWrongReference)
{
    DacBank d;
    d.reset();
    d.breakLoad(KEB_HAL_DAC_PMT_FE_PEDESTAL);
    d.write(KEB_HAL_DAC_PMT_FE_PEDESTAL, 100);
    EXPECT_EQ(d.count(KEB_HAL_DAC_PMT_FE_PEDESTAL), 1925u);
    d.scaleReference(KEB_HAL_DAC_ATWD_ANALOG_REF, 0.5);
    EXPECT_DOUBLE_EQ(d.volts(KEB_HAL_DAC_ATWD_ANALOG_REF), 2048 * 2.5 / 4096);
}

// A decay's factor is exp() to the bit, through the underflow and far below.
TEST(Decay, FactorIsTheExponential)
{
    for (double x = 1.0; x > -2000.0; x -= 0.37)
        ASSERT_EQ(std::bit_cast<uint64_t>(decayFactor(x)), std::bit_cast<uint64_t>(std::exp(x))) << x;
    for (const double x : {-0.0, -744.4, -745.1, -745.2, -799.99, -800.0, -800.01, -1e300})
        ASSERT_EQ(std::bit_cast<uint64_t>(decayFactor(x)), std::bit_cast<uint64_t>(std::exp(x))) << x;
}

TEST(FrontEnd, PedestalSettlesThroughItsFilter)
{
    FrontEnd f;
    f.reset(1.0);
    f.setPedestal(2.0, 1000);
    EXPECT_DOUBLE_EQ(f.pedestalVolts(1000), 1.0);
    EXPECT_NEAR(f.pedestalVolts(1000 + static_cast<uint64_t>(FrontEnd::kPedestalSettleNs)), 2.0 - std::exp(-1.0),
                1e-12);
    EXPECT_NEAR(f.pedestalVolts(1'000'000), 2.0, 1e-12);
    EXPECT_EQ(f.inputOffsetVolts(12345), 0.0);
    f.addHum(1e-3, 50.0, 0.0);
    EXPECT_NEAR(f.inputOffsetVolts(5'000'000), 1e-3, 1e-9);  // a quarter period of 50 Hz
    f.addHum(1e-3, 50.0, std::numbers::pi / 2.0);
    EXPECT_NEAR(f.inputOffsetVolts(0), 1e-3, 1e-9);  // a quarter period ahead at power-on
}

// Every reading is the filter's law to the bit, at once and long after a
// change (where the exponential has gone to 0), read again at the same
// time, and read at the time of a change or a reset just made there.
TEST(FrontEnd, PedestalReadingsFollowTheLawToTheBit)
{
    FrontEnd f;
    double from = 0.7, target = 0.7;
    uint64_t changed = 0;
    auto law = [&](uint64_t t) {
        return target + (from - target) * std::exp(-static_cast<double>(t - changed) / FrontEnd::kPedestalSettleNs);
    };
    f.reset(0.7);
    struct Step {
        uint64_t t;
        double to;  // > 0: the DAC moves there at t; 0: power-on reset at 1.3 V; < 0: a reading only
    };
    const std::vector<Step> steps = {{5, -1},
                                     {5, -1},
                                     {5, 2.1},
                                     {5, -1},
                                     {7, -1},
                                     {10'000, -1},
                                     {10'000, 0.3},
                                     {10'000, -1},
                                     {8'000'000, -1},
                                     {9'000'000, -1},
                                     {9'000'000, 0},
                                     {9'000'000, -1},
                                     {4'000'000'000'000, -1}};
    for (const Step &s : steps) {
        if (s.to > 0.0) {
            from = law(s.t);
            target = s.to;
            changed = s.t;
            f.setPedestal(s.to, s.t);
        } else if (s.to == 0.0) {
            from = target = 1.3;
            changed = 0;
            f.reset(1.3);
        }
        ASSERT_EQ(std::bit_cast<uint64_t>(f.pedestalVolts(s.t)), std::bit_cast<uint64_t>(law(s.t)))
            << s.t << " " << s.to;
    }
}

// A fixture with a built ATWD and a helper rendering one capture.
class AtwdTest : public ::testing::Test {
protected:
    void SetUp() override { atwd.reset(99); }
    std::vector<short> capture(uint64_t id, int chip, int channel, double input = 0.0, const double *signal = nullptr,
                               uint32_t rampRate = 3000)
    {
        AtwdSnapshot s;
        s.id = id;
        s.frontEndVolts = input;
        s.signalVolts = signal;
        s.rampRateDac = rampRate;
        s.analogRefDac = 2048;
        std::vector<short> out(128, -1);
        atwd.render(s, chip, channel, out.data(), 128);
        return out;
    }
    static double mean(const std::vector<short> &v)
    {
        double m = 0;
        for (short x : v) m += x;
        return m / static_cast<double>(v.size());
    }
    Atwd atwd;
};

TEST_F(AtwdTest, SameCaptureSameSamplesNextCaptureNewNoise)
{
    EXPECT_EQ(capture(5, 0, 0), capture(5, 0, 0));
    EXPECT_NE(capture(5, 0, 0), capture(6, 0, 0));
    Atwd other;
    other.reset(100);
    AtwdSnapshot s;
    s.id = 5;
    s.rampRateDac = 3000;
    s.analogRefDac = 2048;
    std::vector<short> o(128);
    other.render(s, 0, 0, o.data(), 128);
    EXPECT_NE(o, capture(5, 0, 0));
}

TEST_F(AtwdTest, BaselineAndChannelGainsAFactorEightApart)
{
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(atwd.meanReading(0, ch, 0.0, 3000, 2048), Atwd::kBaseline, Atwd::kBaselineSpread);
        const double slope = atwd.meanReading(0, ch, 0.01, 3000, 2048) - atwd.meanReading(0, ch, 0.0, 3000, 2048);
        EXPECT_NEAR(slope / 0.01, Atwd::kChannelGain[ch], Atwd::kChannelGain[ch] * Atwd::kGainSpread);
    }
    // A slower ramp gives proportionally more counts.
    EXPECT_NEAR(atwd.meanReading(0, 0, 0.0, 1500, 2048), 2 * atwd.meanReading(0, 0, 0.0, 3000, 2048), 1e-9);
}

struct SpeedCase {
    uint32_t dac;
    double mhz;
};

class AtwdSamplingLaw : public ::testing::TestWithParam<SpeedCase> {};

// 300 MHz at the nominal 850 counts, 0.1 MHz per count either way; each
// chip within its spread of that law.
TEST_P(AtwdSamplingLaw, PeriodFollowsTheSamplingSpeedDac)
{
    EXPECT_NEAR(Atwd::nominalSampleRateMHz(GetParam().dac), GetParam().mhz, 1e-9);
    for (uint64_t seed : {1, 2, 3}) {
        Atwd atwd;
        atwd.reset(seed);
        for (int chip = 0; chip < Atwd::kChips; ++chip) {
            const double mhz = 1000.0 / atwd.samplePeriodNs(chip, GetParam().dac);
            EXPECT_NEAR(mhz, GetParam().mhz, GetParam().mhz * Atwd::kSampleRateSpread + 1e-9) << seed << " " << chip;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dacs, AtwdSamplingLaw,
                         ::testing::Values(SpeedCase{850, 300.0}, SpeedCase{1350, 350.0}, SpeedCase{0, 215.0},
                                           SpeedCase{4095, 624.5}));

// Two chips of one board differ; a starved delay line runs slower by a
// fixed amount at every setting.
TEST_F(AtwdTest, ChipsSampleAtTheirOwnRateAndAStarvedOneSlower)
{
    std::set<double> rates;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        Atwd a;
        a.reset(seed);
        rates.insert(a.samplePeriodNs(0, 850));
        rates.insert(a.samplePeriodNs(1, 850));
    }
    EXPECT_EQ(rates.size(), 40u);
    const double before = 1000.0 / atwd.samplePeriodNs(0, 4095);
    atwd.slowSampling(0, 65.0);
    EXPECT_NEAR(1000.0 / atwd.samplePeriodNs(0, 4095), before - 65.0, 1e-9);
    EXPECT_GT(1000.0 / atwd.samplePeriodNs(1, 850), 290.0);  // chip B untouched
    atwd.slowSampling(0, 1000.0);
    EXPECT_NEAR(1000.0 / atwd.samplePeriodNs(0, 4095), Atwd::kMinSampleRateMHz, 1e-9);
}

TEST_F(AtwdTest, ReadsOutInReverseTimeOrder)
{
    double ramp[128];
    for (int i = 0; i < 128; ++i) ramp[i] = i * 1e-3;  // 5 counts per sample in time on channel 0
    const auto out = capture(1, 0, 0, 0.0, ramp);
    EXPECT_GT(out[0] - out[127], 500);  // the last sample in time comes first
}

TEST_F(AtwdTest, ClipsToTenBitsAndZero)
{
    const auto high = capture(1, 0, 0, 1.0);
    const auto low = capture(1, 0, 0, -1.0);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(high[i], 1023);
        EXPECT_EQ(low[i], 0);
    }
}

TEST_F(AtwdTest, PatternIsFixedAndNoiseAveragesOut)
{
    std::vector<double> sum(128, 0.0);
    const int n = 400;
    for (int k = 0; k < n; ++k) {
        const auto c = capture(static_cast<uint64_t>(k), 1, 2);
        for (int i = 0; i < 128; ++i) sum[i] += c[i];
    }
    double lo = 1e9, hi = -1e9;
    for (double s : sum) {
        lo = std::min(lo, s / n);
        hi = std::max(hi, s / n);
    }
    EXPECT_GT(hi - lo, 5.0);  // the pattern shows through
    EXPECT_LE(hi - lo, 2 * (Atwd::kPatternTilt + Atwd::kPatternCell) + 1.0);
}

TEST_F(AtwdTest, FaultsDeadChannelStuckBitExtraNoise)
{
    atwd.killChannel(0, 1);
    for (short s : capture(1, 0, 1)) EXPECT_EQ(s, 0);
    atwd.stickBits(1, 1u << 9, 0);
    for (short s : capture(1, 1, 0)) EXPECT_GE(s, 512);
    for (short s : capture(1, 0, 0)) EXPECT_LT(s, 512);  // chip A untouched
    // Two captures differ by their noise alone: the pattern cancels.
    auto spread = [this] {
        const auto a = capture(3, 0, 2), b = capture(4, 0, 2);
        double sq = 0;
        for (int i = 0; i < 128; ++i) sq += (a[i] - b[i]) * (a[i] - b[i]);
        return std::sqrt(sq / 128);
    };
    const double quiet = spread();
    atwd.addNoise(0, 2, 10.0);
    EXPECT_GT(spread(), 5 * quiet);
}

TEST(Pulse, GaussianPeakFlatTopEdgesAndSign)
{
    const Pulse peak{50.0, 2e-3, 10.0};
    EXPECT_DOUBLE_EQ(pulseVolts(peak, 50.0), 2e-3);
    EXPECT_NEAR(pulseVolts(peak, 45.0), 1e-3, 1e-12);  // half height at half the width
    EXPECT_NEAR(pulseVolts(peak, 55.0), 1e-3, 1e-12);
    // A downward flat top 40 ns long with 6 ns edges.
    const Pulse flat{100.0, -0.3, 6.0, 40.0};
    for (double t : {80.0, 100.0, 120.0}) EXPECT_DOUBLE_EQ(pulseVolts(flat, t), -0.3) << t;
    EXPECT_NEAR(pulseVolts(flat, 123.0), -0.15, 1e-12);
    EXPECT_NEAR(pulseVolts(flat, 77.0), -0.15, 1e-12);
    EXPECT_GT(pulseVolts(flat, 140.0), -1e-6);
}

// Shaping widens a pulse and keeps its charge: a short peak comes out
// lower, a flat top much longer than the shaping keeps its height.
// A pulse added to a record leaves every sample as adding its voltage at
// every sample does, bit for bit: pulses inside, across the edges of and
// far outside the record, flat tops, and widths with no reach.
TEST(Pulse, AddedOnlyWithinItsReachAsAtEverySample)
{
    const std::vector<Pulse> pulses = {{100.0, 0.3, 9.5},  {-20.0, -0.01, 8.0},      {-61.0, 0.2, 9.5},
                                       {440.0, 1.0, 2.0},  {3.0, -0.5, 6.0, 300.0},  {1e12, 1.0, 9.5},
                                       {-1e12, 1.0, 9.5},  {200.0, 0.4, 1e-3},       {150.0, 0.1, 0.0, 20.0},
                                       {150.0, 0.1, -5.0}, {150.0, 0.1, 5.0, -40.0}, {426.0, 0.2, 9.5, 10.0}};
    for (const double periodNs : {1000.0 / 300.0, 1.6, 20.0, 3.3333}) {
        for (const Pulse &p : pulses) {
            double added[Atwd::kSamples], everywhere[Atwd::kSamples];
            for (int i = 0; i < Atwd::kSamples; ++i) added[i] = everywhere[i] = 0.25 * (i % 3);
            addPulseVolts(p, periodNs, Atwd::kSamples, added);
            for (int i = 0; i < Atwd::kSamples; ++i) everywhere[i] += pulseVolts(p, i * periodNs);
            for (int i = 0; i < Atwd::kSamples; ++i)
                ASSERT_EQ(std::bit_cast<uint64_t>(added[i]), std::bit_cast<uint64_t>(everywhere[i]))
                    << periodNs << " " << p.peakNs << " " << p.fwhmNs << " " << i;
        }
    }
}

TEST(Pulse, ShapingKeepsTheCharge)
{
    auto charge = [](const Pulse &p) {
        double q = 0.0;
        for (double t = -2000.0; t < 2000.0; t += 0.05) q += pulseVolts(p, t) * 0.05;
        return q;
    };
    for (const Pulse &p : {Pulse{0.0, 1.0, 13.0}, Pulse{0.0, 1.0, 6.0, 300.0}}) {
        const Pulse s = shaped(p, 100.0);
        EXPECT_NEAR(s.fwhmNs, std::hypot(p.fwhmNs, 100.0), 1e-9);
        EXPECT_NEAR(charge(s), charge(p), 1e-3 * charge(p));
    }
    EXPECT_LT(shaped(Pulse{0.0, 1.0, 13.0}, 100.0).amplitudeVolts, 0.2);
    EXPECT_GT(shaped(Pulse{0.0, 1.0, 6.0, 300.0}, 100.0).amplitudeVolts, 0.7);
}

// A multiplexer provider that writes a ramp of 1 mV per sample.
class RampSignal : public MuxSignal {
public:
    void render(const MuxWindow &w, double *out) const override
    {
        for (int i = 0; i < w.samples; ++i) out[i] = 1e-3 * i;
    }
};

TEST(AnalogMux, SelectedInputPlusBiasPlusPulsesRoutedToIt)
{
    AnalogMux m;
    m.reset();
    for (uint8_t in = 0; in < AnalogMux::kInputs; ++in) m.connect(in, std::make_unique<QuietInput>());
    m.connect(5, std::make_unique<RampSignal>());
    m.connect(0, std::make_unique<SquareClock>(SquareClock::kOscillatorHz));
    const MuxWindow w{0, 0, 1.0, 5.0, Atwd::kSamples};
    const std::vector<Pulse> pulses = {{100.0, -0.2, 10.0, 0.0, PulseInput::Mux, 5},
                                       {300.0, 0.3, 10.0, 0.0, PulseInput::Mux, 2},
                                       {400.0, 0.3, 10.0, 0.0, PulseInput::Signal, 0}};
    double out[Atwd::kSamples];
    m.select(5 + 8);  // the select register keeps the low three bits
    m.render(m.input(), w, 2.0, pulses, out);
    EXPECT_DOUBLE_EQ(out[0], 0.2);                   // bias 2 V x 0.1
    EXPECT_NEAR(out[20], 0.2 + 0.020 - 0.2, 1e-12);  // the routed pulse peaks at 100 ns
    EXPECT_NEAR(out[60], 0.2 + 0.060, 1e-9);         // pulses of other inputs do not show
    EXPECT_NEAR(out[80], 0.2 + 0.080, 1e-9);         // nor those at the signal input
    m.select(0);
    m.render(m.input(), w, 0.0, {}, out);
    // 20 MHz at 5 ns per sample from 1 ns: five samples high, five low.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], i % 10 < 5 ? SquareClock::kHighVolts : SquareClock::kLowVolts) << i;
}

// The clock's level is high exactly where fmod(t, period) falls in the first
// half of the period, t the sample's time as the window gives it: at the
// board's clocks, at the wrong frequencies the clock faults set (periods
// whose quotients round), on windows far into the run and on edges.
TEST(SquareClock, HighWhereTheRemainderIsInTheFirstHalf)
{
    Rng rng(7);
    for (const double hz : {SquareClock::kOscillatorHz, SquareClock::kFpgaClockHz, 16.0e6, 19.3e6, 41.7e6, 3.0e6}) {
        const SquareClock clock(hz);
        const double period = 1e9 / hz;
        for (int window = 0; window < 2000; ++window) {
            MuxWindow w;
            w.samples = Atwd::kSamples;
            w.samplePeriodNs = window % 3 == 0 ? 1000.0 / 300.0 : 1.6 + 18.0 * rng.uniform();
            w.firstSampleNs = window % 2 == 0 ? std::floor(4e11 * rng.uniform()) : 50.0 * window;
            double out[Atwd::kSamples];
            clock.render(w, out);
            const double phase = std::fmod(w.firstSampleNs, period);
            for (int i = 0; i < w.samples; ++i) {
                const bool high = std::fmod(phase + i * w.samplePeriodNs, period) < 0.5 * period;
                ASSERT_EQ(out[i], high ? SquareClock::kHighVolts : SquareClock::kLowVolts)
                    << hz << " " << window << " " << i;
            }
        }
    }
}

TEST(Discriminator, ComparatorAndNoiseEdges)
{
    Discriminator d;
    d.reset(0);
    const double s = d.noiseVolts();
    EXPECT_NEAR(s, Discriminator::kSpeGain * FrontEnd::kInputNoiseVolts, 1e-15);
    const NoiseSource noise;
    auto noiseHz = [&](double th) { return noise.edgeRateHz(d.comparator(th, 1.0), 0); };
    EXPECT_DOUBLE_EQ(d.comparator(1.0, 1.0).highProbability(), 0.5);
    EXPECT_GT(d.comparator(0.9, 1.0).highProbability(), 0.999999);  // threshold below the level
    EXPECT_DOUBLE_EQ(noiseHz(1.0), NoiseSource::kCrossingHz);
    EXPECT_LT(noiseHz(1.0 + 10 * s), 1e-12);
    EXPECT_LT(noiseHz(1.0 - 10 * s), 1e-12);  // far below: high, no edges
    EXPECT_EQ(noiseHz(1.0 + 40 * s), 0.0);    // beyond the underflow
    // A pulse clears a threshold well above the noise; nothing crosses when
    // the comparator is already high.
    EXPECT_GT(d.comparator(1.1, 1.0).pulseEdgeProbability(0.2, 0.0), 0.999);
    EXPECT_LT(d.comparator(0.5, 1.0).pulseEdgeProbability(0.2, 0.0), 1e-9);
    d.kill();
    EXPECT_EQ(d.comparator(0.0, 1.0).highProbability(), 0.0);
    EXPECT_EQ(noiseHz(1.0), 0.0);
    EXPECT_EQ(d.comparator(1.1, 1.0).pulseEdgeProbability(0.2, 0.0), 0.0);
}

TEST(Discriminator, CounterLatchesCompletedPeriods)
{
    Rng rng(3);
    Discriminator d;
    d.reset(0);
    d.setDeadtime(0);
    const EdgeRates rates{100000.0, 0.0};
    d.accumulate(0, 9'000'000, rates, rng);  // inside the first 10 ms period
    EXPECT_EQ(d.lastCount(), 0);
    d.accumulate(9'000'000, 25'000'000, rates, rng);
    EXPECT_NEAR(d.lastCount(), 1000, 150);
    d.setPeriod(1, 25'000'000);  // 100 ms
    d.accumulate(25'000'000, 400'000'000, rates, rng);
    EXPECT_NEAR(d.lastCount(), 10000, 500);
    // A deadtime of 400 counts of 40 MHz (10 us) halves 100 kHz.
    d.setDeadtime(400);
    EXPECT_NEAR(d.countedHz(100000.0), 50000.0, 1e-6);
}

TEST(Pulser, PulsesOnThePeriodGrid)
{
    Pulser p;
    p.reset();
    EXPECT_FALSE(p.on());
    // The 20 MHz clock divided by 256 x 2^code; the rate table names each
    // rate by its leading digits, at most 2 % below it.
    const double names[8] = {78000, 39000, 19500, 9700, 4800, 2400, 1200, 600};
    for (uint32_t code = 0; code < 8; ++code) {
        p.setRate(code);
        EXPECT_DOUBLE_EQ(p.rateHz(), 78125.0 / (1u << code)) << code;
        EXPECT_GE(p.rateHz(), names[code]) << code;
        EXPECT_LT(p.rateHz(), 1.02 * names[code]) << code;
    }
    p.setRate(6);
    const uint64_t t = p.nextPulseNs(1'000'000);
    EXPECT_GE(t, 1'000'000u);
    EXPECT_LT(t - 1'000'000u, 819'200u);
    EXPECT_EQ(t % 819'200u, 0u);  // 1220.7 Hz: every 819.2 us from power-on
    EXPECT_DOUBLE_EQ(Pulser::amplitudeVolts(25), 5e-3);
}

// The pulser source's edges fall on the pulser's grid, at its rate, with
// the chance its pulses clear the threshold.
TEST(PulserSource, EdgesOnTheGridAtTheChanceOfClearingTheThreshold)
{
    DacBank dacs;
    dacs.reset();
    dacs.write(KEB_HAL_DAC_INTERNAL_PULSER, 25);  // 5 mV
    Pulser pulser;
    pulser.reset();
    const PulserSource source(pulser, dacs);
    Discriminator d;
    d.reset(0);
    const Comparator low = d.comparator(1.0 + 0.5 * d.gain() * 5e-3, 1.0);  // half the pulse height
    const Comparator high = d.comparator(1.0 + d.gain() * 5e-3, 1.0);       // right at its peak
    Rng rng(5);
    EXPECT_EQ(source.nextEdgeNs(low, 0, rng), kNever);  // off
    pulser.enable(true);
    pulser.setRate(6);  // 1220.7 Hz, the table's 1200
    EXPECT_TRUE(source.periodic());
    EXPECT_DOUBLE_EQ(source.edgeRateHz(low, 0), pulser.rateHz());
    EXPECT_NEAR(source.edgeRateHz(high, 0), 0.5 * pulser.rateHz(), 1.0);
    const double period = 1e9 / pulser.rateHz();
    uint64_t now = 1'000'000;
    double gaps = 0.0;
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
        const uint64_t at = source.nextEdgeNs(high, now, rng);
        const double k = std::round(static_cast<double>(at) / period);
        EXPECT_NEAR(static_cast<double>(at), k * period, 2.0) << at;  // on the grid
        EXPECT_GE(at, now);
        gaps += static_cast<double>(at - now) / period;
        now = at + 1;
    }
    EXPECT_NEAR(gaps / n, 2.0, 0.15);  // every second pulse on average
    const auto pulse = source.drawEdgePulse(high, now, rng);
    ASSERT_TRUE(pulse);
    EXPECT_DOUBLE_EQ(pulse->amplitudeVolts, 5e-3);
    EXPECT_EQ(pulse->input, PulseInput::Signal);
}

constexpr uint64_t kSettledNs = 30'000'000'000;

// Dark pulses come with voltage on the tube; the edges they make follow the
// spectrum's chance of clearing the threshold; the pulse behind an edge
// clears it.
TEST(PmtSource, DarkPulsesOfTheTubeAtTheBasesVoltage)
{
    Pmt tube;
    tube.reset(3);
    HvBase off;
    off.reset(3);
    Discriminator d;
    d.reset(0);
    const Comparator c = d.comparator(1.0 + 0.5 * d.gain() * tube.speVolts(1200.0), 1.0);  // half the peak
    EXPECT_EQ(PmtSource(tube, off).rateHz(kSettledNs), 0.0);
    EXPECT_EQ(PmtSource(tube, off).edgeRateHz(c, kSettledNs), 0.0);

    const HvBase base = baseAt(3, 2400);
    const PmtSource source(tube, base);
    const double hz = tube.darkRateHz(base.volts(kSettledNs));
    EXPECT_DOUBLE_EQ(source.rateHz(kSettledNs), hz);
    // At half the peak: nearly all of the peak, a few low charges.
    const double share = source.edgeRateHz(c, kSettledNs) / hz;
    EXPECT_NEAR(share, Pmt::kPeakFraction * 0.95 + (1 - Pmt::kPeakFraction) * std::exp(-0.5 / Pmt::kLowChargeMean),
                0.02);
    Rng rng(9);
    for (int i = 0; i < 500; ++i) {
        const auto p = source.drawEdgePulse(c, kSettledNs, rng);
        ASSERT_TRUE(p);
        EXPECT_GT(c.levelVolts + c.gain * p->amplitudeVolts, c.thresholdVolts);
        EXPECT_EQ(p->fwhmNs, Pmt::kFwhmNs);
    }
}

// A capture's window holds the tube's dark pulses at its rate.
TEST(PmtSource, DarkPulsesFallIntoWindowsAtTheirRate)
{
    Pmt tube;
    tube.reset(4);
    const HvBase base = baseAt(3, 3000);
    const PmtSource source(tube, base);
    Launch launch;
    launch.launchNs = kSettledNs;
    launch.fromNs = static_cast<double>(kSettledNs);
    launch.toNs = launch.fromNs + 100'000.0;  // 100 us
    Rng rng(2);
    std::vector<Pulse> pulses;
    const int n = 400;
    for (int i = 0; i < n; ++i) source.windowPulses(launch, pulses, rng);
    const double expected = tube.darkRateHz(1500.0) * (100e-6 + 4 * Pmt::kFwhmNs * 1e-9) * n;
    EXPECT_NEAR(static_cast<double>(pulses.size()), expected, 4 * std::sqrt(expected));
    for (const Pulse &p : pulses) {
        EXPECT_GE(p.peakNs, launch.fromNs - 2 * Pmt::kFwhmNs);
        EXPECT_LE(p.peakNs, launch.toNs + 2 * Pmt::kFwhmNs);
        EXPECT_GE(p.amplitudeVolts, 0.0);
    }
}

TEST(HvBase, FollowsTheSetPointOnlyWhenPoweredAndEnabled)
{
    Rng rng(1);
    HvBase b;
    b.reset(1);
    b.setCount(2400, 0);
    EXPECT_EQ(b.volts(10'000'000'000), 0.0);
    b.power(true, 0);
    b.enableHv(0);
    b.setCount(2400, 0);
    // Within the base's transfer error and warm-up drift of the set point.
    EXPECT_NEAR(b.volts(10'000'000'000), 1200.0,
                1200.0 * (HvBase::kTransferGainSpread + HvBase::kDriftFraction + HvBase::kRippleFraction) +
                    HvBase::kTransferOffsetVolts);
    EXPECT_NEAR(b.readCount(10'000'000'000, rng), 2400, 2400 * HvBase::kReadbackGainSpread + 4);
    b.power(false, 10'000'000'000);
    EXPECT_LT(b.volts(20'000'000'000), 1.0);
    EXPECT_STRNE(b.serial(), "");
}

// Gain as the seventh power of the voltage, around 1.35e7 at 1200 V: the
// spectrum's peak of 2.16 mV (10.8 ATWD channel-0 counts) into 25 ohms
// over 23.5 ns; no gain without voltage or in a dead tube.
TEST(Pmt, GainFollowsTheVoltageAndDarkPulsesGrowWithIt)
{
    Pmt tube;
    tube.reset(5);
    EXPECT_NEAR(tube.speVolts(1200.0), 2.16e-3, 2.16e-3 * Pmt::kGainSpread + 1e-5);
    EXPECT_NEAR(tube.speVolts(1400.0) / tube.speVolts(1200.0), std::pow(1400.0 / 1200.0, Pmt::kGainExponent), 1e-9);
    EXPECT_EQ(tube.speVolts(0.0), 0.0);
    EXPECT_EQ(tube.darkRateHz(0.0), 0.0);
    EXPECT_LT(tube.darkRateHz(400.0), tube.darkRateHz(800.0));
    EXPECT_LT(tube.darkRateHz(800.0), tube.darkRateHz(1200.0));
    EXPECT_GT(tube.darkRateHz(1600.0), 1.4 * tube.darkRateHz(1200.0));  // field emission
    EXPECT_NEAR(tube.darkRateHz(1200.0), 800.0, 800.0 * Pmt::kDarkRateSpread + 5.0);
    EXPECT_NEAR(tube.transitNs(1200.0), Pmt::kTransitNsAt1200, 1e-9);
    EXPECT_GT(tube.transitNs(800.0), tube.transitNs(1200.0));
    tube.kill();
    EXPECT_EQ(tube.speVolts(1200.0), 0.0);
    EXPECT_EQ(tube.darkRateHz(1200.0), 0.0);
}

// The spectrum: 60 % in a Gaussian peak of 30 % width, 40 % low charges of
// mean 0.12; its mean 0.648 of the peak. The chance above a level, with
// and without noise, is what drawing gives.
TEST(Pmt, ChargeSpectrumPeakAndLowCharges)
{
    Rng rng(11);
    const int n = 200'000;
    double total = 0.0;
    int low = 0;
    std::vector<double> q(n);
    for (int i = 0; i < n; ++i) {
        q[i] = Pmt::drawCharge(rng);
        ASSERT_GE(q[i], 0.0);
        total += q[i];
        low += q[i] < 0.3;
    }
    EXPECT_NEAR(total / n, 0.6 + 0.4 * 0.12, 0.005);
    EXPECT_NEAR(static_cast<double>(low) / n, 0.4 * (1 - std::exp(-0.3 / 0.12)) + 0.6 * 0.01, 0.006);
    for (double noise : {0.0, 0.05, 0.5}) {
        for (double x : {-0.2, 0.1, 0.4, 1.0, 1.6}) {
            int above = 0;
            for (int i = 0; i < n; ++i) above += q[i] + noise * rng.gaussian() > x;
            EXPECT_NEAR(Pmt::chanceAbove(x, noise), static_cast<double>(above) / n, 0.006) << x << " " << noise;
        }
    }
    // Far beyond the low charges' reach of the noise, no overflow.
    EXPECT_NEAR(Pmt::lowChanceAbove(2.0, 3.0), 0.5 * std::erfc(2.0 / (3.0 * std::sqrt(2.0))), 0.05);
    EXPECT_TRUE(std::isfinite(Pmt::lowChanceAbove(0.5, 40.0)));
}

// An LED trigger lights the LED only with its supply on and its trigger
// path connected: its current on multiplexer input 2 at the light's time,
// the driver's delay after the flash is sent, and the tube's pulse a
// transit time later, of Poisson photoelectrons as the current sets them.
TEST(LedSource, FlashesIntoTheTubeAndOntoTheMultiplexer)
{
    Leds leds;
    leds.reset();
    leds.setDelay(18);
    DacBank dacs;
    dacs.reset();
    Pmt tube;
    tube.reset(6);
    const HvBase base = baseAt(3, 2400);
    const LedSource source(leds, dacs, tube, base);
    Launch launch;
    launch.trigger = TriggerKind::Led;
    launch.launchNs = kSettledNs;
    Rng rng(3);
    auto flash = [&](std::vector<Pulse> &out) {
        out.clear();
        source.triggerPulses(launch, out, rng);
    };
    std::vector<Pulse> out;
    flash(out);
    EXPECT_TRUE(out.empty());  // supply off, path not connected
    leds.supply(true);
    flash(out);
    EXPECT_TRUE(out.empty());  // path not connected
    leds.connectTrigger();
    EXPECT_DOUBLE_EQ(leds.flashToLaunchNs(), 500.0);

    for (uint32_t count : {0u, 500u}) {
        dacs.write(KEB_HAL_DAC_LED_BRIGHTNESS, count);
        const double amps = Leds::driveAmps(count);
        double light = 0.0;
        double late = 0.0;
        double lateSquared = 0.0;
        uint64_t photoelectrons = 0;
        const int n = 2000;
        for (int i = 0; i < n; ++i) {
            flash(out);
            ASSERT_GE(out.size(), 1u);
            const Pulse &current = out[0];
            EXPECT_EQ(current.input, PulseInput::Mux);
            EXPECT_EQ(current.muxInput, KEB_HAL_MUX_PMT_LED_CURRENT);
            EXPECT_NEAR(current.amplitudeVolts, amps * Leds::kSenseVoltsPerAmp, 0.1 * amps * Leds::kSenseVoltsPerAmp);
            EXPECT_DOUBLE_EQ(current.peakNs, static_cast<double>(kSettledNs) - 500.0 + Leds::kDriverDelayNs);
            // Each photoelectron its own single-photoelectron pulse.
            for (size_t k = 1; k < out.size(); ++k) {
                EXPECT_EQ(out[k].input, PulseInput::Signal);
                EXPECT_EQ(out[k].fwhmNs, Pmt::kFwhmNs);
                const double d = out[k].peakNs - current.peakNs - tube.transitNs(base.volts(kSettledNs));
                late += d;
                lateSquared += d * d;
                light += out[k].amplitudeVolts;
                ++photoelectrons;
            }
        }
        const double expected = amps * Leds::kPhotoelectronsPerAmp;
        EXPECT_NEAR(static_cast<double>(photoelectrons) / n, expected, 0.03 * expected) << count;
        // The charge is the photoelectrons' (the spectrum's mean 0.648 each).
        EXPECT_NEAR(light / n / (0.648 * tube.speVolts(1200.0)), expected, 0.05 * expected) << count;
        // Arrivals spread by the light's 8 ns and the tube's 3.4 ns (FWHM): 3.7 ns rms.
        const double mean = late / static_cast<double>(photoelectrons);
        EXPECT_NEAR(mean, 0.0, 0.2) << count;
        EXPECT_NEAR(std::sqrt(lateSquared / static_cast<double>(photoelectrons) - mean * mean), 3.69, 0.15) << count;
    }
    launch.trigger = TriggerKind::Forced;
    flash(out);
    EXPECT_TRUE(out.empty());
    // A dead tube sees no light; the current still flows.
    launch.trigger = TriggerKind::Led;
    tube.kill();
    flash(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].input, PulseInput::Mux);
}

TEST(LocalCoincidence, LoopsEachLineBackToItsReceiver)
{
    LocalCoincidence lc;
    lc.reset(1);
    const uint32_t patterns[9][2] = {{0xF000, 0xAA00}, {0xF100, 0x9A00}, {0xF200, 0x6A00},
                                     {0xF400, 0xA900}, {0xF800, 0xA600}, {0xF500, 0x9900},
                                     {0xF900, 0x9600}, {0xFA00, 0x6600}, {0xF600, 0x6900}};
    uint64_t t = 0;
    for (const auto &p : patterns) {
        lc.writeControl(p[0], t);
        t += LocalCoincidence::kLoopbackNs + LocalCoincidence::kLoopbackSpreadNs;
        EXPECT_EQ(lc.status(t) & 0xFF00u, p[1]) << std::hex << p[0];
    }
}

TEST(CommLink, ReceiveReportsNothingInsteadOfBlocking)
{
    CommLink l;
    l.reset();
    int32_t type = 0, length = 0;
    char buffer[4096];
    EXPECT_EQ(l.receive(&type, &length, buffer), CommLink::kNothing);
    l.inject({7, "hello"});
    EXPECT_EQ(l.receive(&type, &length, buffer), 0);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "hello");
    EXPECT_EQ(l.send(3, 2, "ok"), 0);
    EXPECT_EQ(l.send(3, 5000, buffer), CommLink::kBadArgs);
    LinkMessage m;
    ASSERT_TRUE(l.takeSent(&m));
    EXPECT_EQ(m.bytes, "ok");
    EXPECT_FALSE(l.takeSent(&m));
}
