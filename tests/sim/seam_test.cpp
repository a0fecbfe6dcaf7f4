// The board's seams, driven through the HAL: a pulse source or a
// multiplexer signal added through the board's test API is counted, fires
// triggers and shows in captures without any change to the capture code;
// the capture state machine follows its table; the rate counters do not
// depend on how the clock got where it is; the host's HAL-call hook sees
// every call of the program but the link's and can stop one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "board.h"
#include "hal/KEB_MB_fb.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"
#include "hal_sim/board_control.h"
#include "sim_test_support.h"

using halsim::Comparator;
using halsim::Launch;
using halsim::Pulse;
using halsim::PulseInput;
using halsim::Rng;

using namespace simtest;

namespace {

constexpr double kPulseVolts = 5e-3;  // 25 counts on ATWD channel 0
constexpr double kPulserBitVolts = 0.5;
constexpr double kLedCurrentVolts = -0.1;  // 100 counts down on channel 3
// A threshold 39 counts above the level at the default pedestal (481.25):
// the noise never reaches it, a 5 mV pulse clears it.
constexpr ULONG kQuietThreshold = 520;

// Random pulses of 5 mV at a fixed rate.
class BurstSource : public halsim::PulseSource {
public:
    explicit BurstSource(double hz) : hz_(hz) {}
    const char *name() const override { return "test bursts"; }
    double rateHz(uint64_t) const override { return hz_; }
    double edgeProbability(const Comparator &c, uint64_t) const override
    {
        return c.pulseEdgeProbability(c.gain * kPulseVolts, 0.0);
    }
    std::optional<Pulse> drawEdgePulse(const Comparator &, uint64_t, Rng &) const override
    {
        return Pulse{0.0, kPulseVolts, 13.0};
    }

private:
    double hz_;
};

// Pulses of 5 mV every 10.05 us from board time 1234 ns, each in every
// capture whose window it falls in. The period is no multiple of the
// board's register access, so successive pulses fall at every phase of it.
class GridSource : public halsim::PulseSource {
public:
    static constexpr uint64_t kPeriodNs = 10'050;
    static constexpr uint64_t kPhaseNs = 1234;
    static bool onGrid(uint64_t t) { return t >= kPhaseNs && (t - kPhaseNs) % kPeriodNs == 0; }

    const char *name() const override { return "test grid"; }
    double rateHz(uint64_t) const override { return 1e9 / kPeriodNs; }
    bool periodic() const override { return true; }
    uint64_t nextPulseNs(uint64_t t) const override
    {
        if (t <= kPhaseNs) return kPhaseNs;
        return kPhaseNs + (t - kPhaseNs + kPeriodNs - 1) / kPeriodNs * kPeriodNs;
    }
    double edgeProbability(const Comparator &c, uint64_t) const override
    {
        return c.pulseEdgeProbability(c.gain * kPulseVolts, 0.0);
    }
    std::optional<Pulse> drawEdgePulse(const Comparator &, uint64_t, Rng &) const override
    {
        return Pulse{0.0, kPulseVolts, 13.0};
    }
    void windowPulses(const Launch &l, std::vector<Pulse> &out, Rng &) const override
    {
        for (uint64_t t = nextPulseNs(static_cast<uint64_t>(l.fromNs)); static_cast<double>(t) < l.toNs; t += kPeriodNs)
            if (l.firedBy != this || t != l.launchNs)  // the pulse that fired is in already
                out.push_back(Pulse{static_cast<double>(t), kPulseVolts, 13.0});
    }
};

// A pulser fired by forced triggers with the pulser bit, and an LED whose
// drive current (downward, on multiplexer input 2) an LED trigger flashes,
// each 200 ns into the window.
class TriggeredSource : public halsim::PulseSource {
public:
    const char *name() const override { return "test triggered"; }
    void triggerPulses(const Launch &l, std::vector<Pulse> &out, Rng &) const override
    {
        const double at = static_cast<double>(l.launchNs) + 200.0;
        if (l.trigger == halsim::TriggerKind::Forced && (l.mask & KEB_HAL_TRIGGER_FADC_ALSO))
            out.push_back(Pulse{at, kPulserBitVolts, 13.0});
        if (l.trigger == halsim::TriggerKind::Led)
            out.push_back(Pulse{at, kLedCurrentVolts, 6.0, 40.0, PulseInput::Mux, KEB_HAL_MUX_PMT_LED_CURRENT});
    }
};

// A multiplexer signal rising 4 mV per sample: 4 counts per sample on
// channel 3.
class RampSignal : public halsim::MuxSignal {
public:
    void render(const halsim::MuxWindow &w, double *out) const override
    {
        for (int i = 0; i < w.samples; ++i) out[i] = 4e-3 * i;
    }
};

// One capture of chip A channel `channel` by `trigger`, in time order (the
// readout order reversed); empty when the readout timed out.
std::vector<short> capture(const std::function<void(ULONG)> &trigger, int channel = 0)
{
    std::vector<short> buf(128, -7);
    short *slot[4] = {nullptr, nullptr, nullptr, nullptr};
    slot[channel] = buf.data();
    trigger(KEB_HAL_TRIGGER_ATWD_A);
    if (hal_FPGA_TEST_readout(slot[0], slot[1], slot[2], slot[3], slot[0], slot[1], slot[2], slot[3], 128, nullptr, 0,
                              KEB_HAL_TRIGGER_ATWD_A) != 0)
        return {};
    std::reverse(buf.begin(), buf.end());
    return buf;
}

std::vector<short> fadcCapture(ULONG mask)
{
    std::vector<short> buf(512, -7);
    hal_FPGA_TEST_trigger_forced(mask);
    EXPECT_EQ(hal_FPGA_TEST_readout(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                    buf.data(), 512, KEB_HAL_TRIGGER_FADC),
              0);
    return buf;
}

// Index of the largest rise of `v` over `quiet` among the first `n` samples.
long peakOver(const std::vector<short> &v, const std::vector<short> &quiet, size_t n, int *height)
{
    long best = 0;
    for (size_t i = 1; i < n; ++i)
        if (v[i] - quiet[i] > v[best] - quiet[best]) best = static_cast<long>(i);
    *height = v[best] - quiet[best];
    return best;
}

double mean(const std::vector<short> &v, size_t from, size_t to)
{
    double m = 0;
    for (size_t i = from; i < to; ++i) m += v[i];
    return m / static_cast<double>(to - from);
}

const halsim::Capture &chipA()
{
    return halsim::theBoard().capture(0);
}

}  // namespace

TEST(Seam, AddedSourceIsCountedAndFiresAnArmedTrigger)
{
    powerOn(31);
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, kQuietThreshold);
    halUSleep(21000);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 0);
    EXPECT_TRUE(capture(hal_FPGA_TEST_trigger_disc).empty());  // nothing to fire on: time-out
    hal_FPGA_TEST_clear_trigger();

    halsim::theBoard().addSource(std::make_unique<BurstSource>(20000.0));
    halUSleep(21000);
    // 20 kHz through the power-on deadtime of 2.5 us: 19048 Hz, 190 per 10 ms.
    EXPECT_NEAR(hal_FPGA_TEST_get_spe_rate(), 190, 50);
    EXPECT_EQ(hal_FPGA_TEST_get_mpe_rate(), 0);  // 48 mV at the MPE comparator: far below its threshold

    const auto pedestal = capture(hal_FPGA_TEST_trigger_forced);
    const auto fired = capture(hal_FPGA_TEST_trigger_disc);
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(chipA().firedBy, halsim::theBoard().sources().back().get());
    // The pulse that fired peaks about the fifth sample: 25 counts up.
    int height = 0;
    EXPECT_NEAR(peakOver(fired, pedestal, 128, &height), 5, 1);
    EXPECT_GT(height, 15);
}

TEST(Seam, PeriodicSourceFiresOnItsGridAndShowsInWindowsOnIt)
{
    powerOn(32);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, kQuietThreshold);
    const auto quiet = capture(hal_FPGA_TEST_trigger_forced);
    halsim::theBoard().addSource(std::make_unique<GridSource>());
    for (int i = 0; i < 10; ++i) {
        ASSERT_FALSE(capture(hal_FPGA_TEST_trigger_disc).empty());
        EXPECT_TRUE(GridSource::onGrid(chipA().launchNs)) << chipA().launchNs;
        halUSleep(3);  // off the grid's phase
    }

    // A forced launch 100 to 400 ns before a grid point: the pulse shows in
    // the ATWD that records from the launch (3.33 ns per sample) and in the
    // FADC that records from 158 ns before it. Polls step the clock by a
    // register access: take the first grid point they can bring a launch to.
    halsim::Board &board = halsim::theBoard();
    const uint64_t kToLaunchNs = halsim::Board::kRegisterAccessNs + halsim::Board::kForcedLatencyNs;
    auto launchBefore = [&](uint64_t grid) { return static_cast<int64_t>(grid - (board.nowNs() + kToLaunchNs)); };
    uint64_t grid = GridSource().nextPulseNs(board.nowNs() + 20'000);
    while ((launchBefore(grid) - 150) % static_cast<int64_t>(halsim::Board::kRegisterAccessNs) > 250)
        grid = GridSource().nextPulseNs(grid + 1);
    halUSleep(static_cast<ULONG>((grid - 5000 - board.nowNs()) / 1000));
    while (launchBefore(grid) > 400) hal_FPGA_TEST_readout_done(KEB_HAL_TRIGGER_ATWD_A);
    const ULONG mask = KEB_HAL_TRIGGER_ATWD_A | KEB_HAL_TRIGGER_FADC;
    hal_FPGA_TEST_trigger_forced(mask);
    std::vector<short> a(128), f(512);
    ASSERT_EQ(hal_FPGA_TEST_readout(a.data(), nullptr, nullptr, nullptr, a.data(), nullptr, nullptr, nullptr, 128,
                                    f.data(), 512, mask),
              0);
    std::reverse(a.begin(), a.end());
    const double before = static_cast<double>(grid - chipA().launchNs);
    EXPECT_GT(before, 100.0);
    EXPECT_LE(before, 400.0);
    ASSERT_EQ(chipA().pulses.size(), 1u);
    EXPECT_DOUBLE_EQ(chipA().pulses[0].peakNs, before);
    // The FADC's 12.8 us hold the next grid pulse too, its board's sampling
    // phase later than nominal.
    const double fadcBefore = before + 158.0 + board.fadc().phaseNs();
    ASSERT_EQ(board.capture(2).pulses.size(), 2u);
    EXPECT_DOUBLE_EQ(board.capture(2).pulses[0].peakNs, fadcBefore);
    EXPECT_DOUBLE_EQ(board.capture(2).pulses[1].peakNs, fadcBefore + GridSource::kPeriodNs);
    int height = 0;
    EXPECT_NEAR(peakOver(a, quiet, 128, &height), before / chipA().samplePeriodNs, 1.0);
    EXPECT_GT(height, 15);
}

TEST(Seam, TriggerPutsItsSourcesPulsesIntoTheCapture)
{
    powerOn(33);
    halsim::theBoard().addSource(std::make_unique<TriggeredSource>());
    // Only a forced trigger with the pulser bit (mask 12) fires the pulser.
    const auto plain = fadcCapture(KEB_HAL_TRIGGER_FADC);
    const auto pulsed = fadcCapture(KEB_HAL_TRIGGER_FADC | KEB_HAL_TRIGGER_FADC_ALSO);
    EXPECT_LT(*std::max_element(plain.begin(), plain.end()) - mean(plain, 0, 512), 6);
    // 0.5 V shaped to 100 ns: 800 counts x 13 / 101, 358 ns into the record.
    const auto peak = std::max_element(pulsed.begin(), pulsed.end());
    EXPECT_NEAR(peak - pulsed.begin(), 14, 1);
    EXPECT_GT(*peak - mean(pulsed, 100, 512), 80);

    // An LED trigger flashes the LED: its current dips on input 2.
    halSelectAnalogMuxInput(KEB_HAL_MUX_PMT_LED_CURRENT);
    hal_FPGA_TEST_set_atwd_LED_delay(0);
    const auto led = capture(hal_FPGA_TEST_trigger_LED, 3);
    const auto forced = capture(hal_FPGA_TEST_trigger_forced, 3);
    ASSERT_FALSE(led.empty());
    EXPECT_LT(mean(led, 56, 64) - mean(forced, 56, 64), -75);
    EXPECT_NEAR(mean(led, 100, 128), mean(forced, 100, 128), 3);
}

TEST(Seam, MultiplexerSignalIsRecordedOnChannel3)
{
    powerOn(34);
    halsim::theBoard().connectMux(6, std::make_unique<RampSignal>());
    halSelectAnalogMuxInput(6);
    const auto ramp = capture(hal_FPGA_TEST_trigger_forced, 3);
    const double slope = (mean(ramp, 112, 128) - mean(ramp, 0, 16)) / 112.0;
    EXPECT_NEAR(slope, 4.0, 4.0 * halsim::Atwd::kGainSpread + 0.1);
    // The oscillator on input 0: 0 / 0.5 V, 500 counts apart.
    halSelectAnalogMuxInput(KEB_HAL_MUX_OSC_OUTPUT);
    const auto clock = capture(hal_FPGA_TEST_trigger_forced, 3);
    const auto [lo, hi] = std::minmax_element(clock.begin(), clock.end());
    EXPECT_NEAR(*hi - *lo, 500, 60);
}

// The capture state machine of chip A, step by step as in its table.
TEST(CaptureStateMachine, FollowsItsTransitionTable)
{
    using S = halsim::CaptureState;
    powerOn(35);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 600);  // far above the level: never fires
    std::vector<short> buf(128);
    auto readout = [&] {
        return hal_FPGA_TEST_readout(buf.data(), nullptr, nullptr, nullptr, buf.data(), nullptr, nullptr, nullptr, 128,
                                     nullptr, 0, KEB_HAL_TRIGGER_ATWD_A);
    };
    const ULONG a = KEB_HAL_TRIGGER_ATWD_A;
    struct Step {
        const char *event;
        std::function<void()> act;
        S state;
    };
    const Step steps[] = {
        {"forced trigger", [&] { hal_FPGA_TEST_trigger_forced(a); }, S::Armed},
        {"launch", [&] { EXPECT_EQ(hal_FPGA_TEST_readout_done(a), 0); }, S::Converting},
        {"conversion over", [&] { halUSleep(30); }, S::Ready},
        {"clear leaves a record", [&] { hal_FPGA_TEST_clear_trigger(); }, S::Ready},
        {"readout", [&] { EXPECT_EQ(readout(), 0); }, S::Ready},
        {"readout again", [&] { EXPECT_EQ(readout(), 0); }, S::Ready},
        {"discriminator trigger loses the record", [&] { hal_FPGA_TEST_trigger_disc(a); }, S::Armed},
        {"readout times out", [&] { EXPECT_EQ(readout(), -1); }, S::Armed},
        {"conditions change", [&] { halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 601); }, S::Armed},
        {"clear while armed", [&] { hal_FPGA_TEST_clear_trigger(); }, S::Idle},
        {"readout of nothing times out", [&] { EXPECT_EQ(readout(), -1); }, S::Idle},
        {"discriminator trigger", [&] { hal_FPGA_TEST_trigger_disc(a); }, S::Armed},
        {"comparator goes high", [&] { halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 0); }, S::Converting},
        {"trigger while converting", [&] { hal_FPGA_TEST_trigger_forced(a); }, S::Armed},
        {"readout waits for launch and conversion", [&] { EXPECT_EQ(readout(), 0); }, S::Ready},
        {"LED trigger, 1 us delay",
         [&] {
             hal_FPGA_TEST_set_atwd_LED_delay(40);
             hal_FPGA_TEST_trigger_LED(a);
             halUSleep(1);
         },
         S::Armed},
        {"LED delay over", [&] { halUSleep(1); }, S::Converting},
    };
    for (const Step &s : steps) {
        s.act();
        EXPECT_EQ(chipA().state, s.state) << s.event;
    }
}

// Polls move the clock only; the counters catch up when read or when what
// they count changes, so they read the same however the time passed.
TEST(RateCounters, SameCountsWhetherTimePassesInPollsOrInASleep)
{
    auto readings = [](bool polls) {
        powerOn(41);
        hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
        halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 481);  // on the noise edge
        std::vector<int32_t> r;
        for (ULONG pedestal : {1924, 1926, 1923, 1925}) {
            halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, pedestal);  // the level settles through the count
            if (polls)
                for (uint64_t ns = 0; ns < 11'000'000; ns += halsim::Board::kRegisterAccessNs)
                    hal_FPGA_TEST_readout_done(KEB_HAL_TRIGGER_ATWD_A);
            else
                halUSleep(11'000);
            r.push_back(hal_FPGA_TEST_get_spe_rate());
        }
        return r;
    };
    const auto slept = readings(false);
    EXPECT_EQ(readings(true), slept);
    EXPECT_GT(*std::min_element(slept.begin(), slept.end()), 1000);
}

// What the host's HAL-call hook throws to stop a call.
struct StopCall {};

// The host's HAL-call hook runs before every HAL call of the program but
// the link's receive and send; one that throws stops the call before it
// touches the board. Powering down safely leaves the high voltage and the
// flasher board off.
TEST(Seam, TheHalCallHookWatchesEveryCallButTheLinksAndCanStopOne)
{
    powerOn(5);
    int calls = 0;
    halsim::onHalCall([&] { calls++; });
    halPowerUpBase();
    halEnableBaseHV();
    halWriteActiveBaseDAC(2400);
    hal_FB_enable();
    EXPECT_EQ(calls, 4);
    char body[4] = "x";
    int32_t type = 0, length = 0;
    hal_FPGA_TEST_send(1, 1, body);
    hal_FPGA_TEST_receive(&type, &length, body);
    EXPECT_EQ(calls, 4) << "the link's receive and send are not watched";
    EXPECT_DOUBLE_EQ(halsim::hvSetPointVolts(), 1200.0);

    halsim::onHalCall([] { throw StopCall{}; });
    EXPECT_THROW(halWriteActiveBaseDAC(4000), StopCall);
    halsim::onHalCall(nullptr);
    EXPECT_DOUBLE_EQ(halsim::hvSetPointVolts(), 1200.0) << "the stopped call changed nothing";

    halsim::powerDownSafely();
    EXPECT_EQ(halsim::hvSetPointVolts(), 0.0);
    EXPECT_FALSE(halsim::theBoard().flasher().powered());
    EXPECT_EQ(halsim::theBoard().base().dacCount(), 0);
}

// Board-to-board spread: each board's FADC sampling phase and mains-hum
// phase are fixed by its seed, and spread over their whole ranges across
// seeds.
TEST(Spread, FixedWithinASeedSpreadAcrossSeeds)
{
    std::vector<double> phases, hums;
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        powerOn(seed, {"front_end_hum"});
        halsim::Board &b = halsim::theBoard();
        const double phase = b.fadc().phaseNs(), hum = b.frontEnd().inputOffsetVolts(0) / 1.2e-3;
        phases.push_back(phase);
        hums.push_back(hum);
        powerOn(seed, {"front_end_hum"});
        EXPECT_EQ(halsim::theBoard().fadc().phaseNs(), phase) << seed;
        EXPECT_EQ(halsim::theBoard().frontEnd().inputOffsetVolts(0) / 1.2e-3, hum) << seed;
    }
    struct Range {
        const std::vector<double> &values;
        double bound;
    };
    for (const Range &r : {Range{phases, halsim::Fadc::kPhaseSpreadNs}, Range{hums, 1.0}}) {
        const auto [lo, hi] = std::minmax_element(r.values.begin(), r.values.end());
        EXPECT_GE(*lo, -r.bound);
        EXPECT_LE(*hi, r.bound);
        EXPECT_LT(*lo, -0.9 * r.bound);
        EXPECT_GT(*hi, 0.9 * r.bound);
    }
}
