// Physics of the board's peripherals, one unit at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "atwd.h"
#include "comm_link.h"
#include "dac_bank.h"
#include "discriminator.h"
#include "front_end.h"
#include "hal/KEB_MB_pld.h"
#include "local_coincidence.h"
#include "pmt_base.h"
#include "pulser.h"
#include "rng.h"

using namespace halsim;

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
    f.addHum(1e-3, 50.0);
    EXPECT_NEAR(f.inputOffsetVolts(5'000'000), 1e-3, 1e-9);  // a quarter period of 50 Hz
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

TEST(Discriminator, ComparatorAndNoiseEdges)
{
    Discriminator d;
    d.reset(0);
    const double s = d.noiseVolts();
    EXPECT_NEAR(s, Discriminator::kSpeGain * FrontEnd::kInputNoiseVolts, 1e-15);
    EXPECT_DOUBLE_EQ(d.highProbability(1.0, 1.0), 0.5);
    EXPECT_GT(d.highProbability(0.9, 1.0), 0.999999);  // threshold below the level
    EXPECT_DOUBLE_EQ(d.noiseEdgeHz(1.0, 1.0), Discriminator::kNoiseCrossingHz);
    EXPECT_LT(d.noiseEdgeHz(1.0 + 10 * s, 1.0), 1e-12);
    EXPECT_LT(d.noiseEdgeHz(1.0 - 10 * s, 1.0), 1e-12);  // far below: high, no edges
    // A pulse clears a threshold well above the noise; nothing crosses when
    // the comparator is already high.
    EXPECT_GT(d.pulseEdgeProbability(1.1, 1.0, 0.2, 0.0), 0.999);
    EXPECT_LT(d.pulseEdgeProbability(0.5, 1.0, 0.2, 0.0), 1e-9);
    d.kill();
    EXPECT_EQ(d.highProbability(0.0, 1.0), 0.0);
    EXPECT_EQ(d.noiseEdgeHz(1.0, 1.0), 0.0);
}

TEST(Discriminator, CounterLatchesCompletedPeriods)
{
    Rng rng(3);
    Discriminator d;
    d.reset(0);
    d.setDeadtime(0);
    d.accumulate(0, 9'000'000, 100000.0, rng);  // inside the first 10 ms period
    EXPECT_EQ(d.lastCount(), 0);
    d.accumulate(9'000'000, 25'000'000, 100000.0, rng);
    EXPECT_NEAR(d.lastCount(), 1000, 150);
    d.setPeriod(1, 25'000'000);  // 100 ms
    d.accumulate(25'000'000, 400'000'000, 100000.0, rng);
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
    p.setRate(6);
    EXPECT_DOUBLE_EQ(p.rateHz(), 1200.0);
    const uint64_t t = p.nextPulseNs(1'000'000);
    EXPECT_GE(t, 1'000'000u);
    EXPECT_LT(t - 1'000'000u, 833'334u);
    EXPECT_DOUBLE_EQ(Pulser::amplitudeVolts(25), 5e-3);
}

TEST(PmtBase, FollowsTheSetPointOnlyWhenPoweredAndEnabled)
{
    Rng rng(1);
    PmtBase b;
    b.reset(1);
    b.setCount(2400, 0);
    EXPECT_EQ(b.volts(10'000'000'000), 0.0);
    b.power(true, 0);
    b.enableHv(0);
    b.setCount(2400, 0);
    EXPECT_NEAR(b.volts(10'000'000'000), 1200.0, 1e-3);
    EXPECT_NEAR(b.readCount(10'000'000'000, rng), 2400, 2400 * PmtBase::kReadbackGainSpread + 4);
    EXPECT_GT(b.darkRateHz(10'000'000'000), 0.0);
    EXPECT_NEAR(b.speVolts(10'000'000'000), PmtBase::kSpeVoltsAt1200, 1e-9);
    b.power(false, 10'000'000'000);
    EXPECT_LT(b.volts(20'000'000'000), 1.0);
    EXPECT_STRNE(b.serial(), "");
}

TEST(LocalCoincidence, LoopsEachLineBackToItsReceiver)
{
    LocalCoincidence lc;
    lc.reset();
    const uint32_t patterns[9][2] = {{0xF000, 0xAA00}, {0xF100, 0x9A00}, {0xF200, 0x6A00},
                                     {0xF400, 0xA900}, {0xF800, 0xA600}, {0xF500, 0x9900},
                                     {0xF900, 0x9600}, {0xFA00, 0x6600}, {0xF600, 0x6900}};
    uint64_t t = 0;
    for (const auto &p : patterns) {
        lc.writeControl(p[0], t);
        t += LocalCoincidence::kLoopbackNs;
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
