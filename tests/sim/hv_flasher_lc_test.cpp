// The high-voltage base, the flasher board and the local-coincidence lines:
// their physics one unit at a time, what the HAL shows of them on the
// board, how the tests' inputs move their outputs, and what each of their
// fault profiles does to the tests that catch it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "atwd.h"
#include "flasher.h"
#include "hal/KEB_MB_fb.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"
#include "hal_sim/board_control.h"
#include "sim_test_support.h"
#include "hv_base.h"
#include "local_coincidence.h"
#include "rng.h"
#include "sim_suite.h"

using namespace halsim;

using namespace simtest;

namespace {

constexpr uint64_t kSecond = 1'000'000'000;

// Mean and rms of `n` read-backs a spaced `stepNs` apart from `fromNs`.
std::pair<double, double> readBacks(const HvBase &b, uint64_t fromNs, uint64_t stepNs, int n, Rng &rng)
{
    std::vector<double> v;
    for (int i = 0; i < n; i++) v.push_back(b.readCount(fromNs + i * stepNs, rng));
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / n;
    double sq = 0.0;
    for (double x : v) sq += (x - mean) * (x - mean);
    return {mean, std::sqrt(sq / (n - 1))};
}

}  // namespace

// Off unless powered and enabled; from 0 V the output slews at 2 kV/s
// until it is within slew x tau of the set point, then settles with tau.
TEST(HvBasePhysics, SlewsThenSettles)
{
    HvBase off;
    off.reset(1);
    off.setCount(3000, 0);
    EXPECT_EQ(off.volts(10 * kSecond), 0.0);

    HvBase b = baseAt(1, 3000);  // 1500 V
    const double knee = HvBase::kSlewVoltsPerSecond * HvBase::kSettleSeconds;
    const double slewSeconds = (1500.0 - knee) / HvBase::kSlewVoltsPerSecond;
    EXPECT_NEAR(b.volts(kSecond / 10), 200.0, 1.0);
    EXPECT_NEAR(b.volts(static_cast<uint64_t>(slewSeconds * 1e9)), 1500.0 - knee, 2.0);
    EXPECT_NEAR(b.volts(2 * kSecond), 1500.0 - knee * std::exp(-(2.0 - slewSeconds) / HvBase::kSettleSeconds), 2.0);
    // The LED test reads it back 2 s after switching on: within 3 % of 1500 V
    // (its window is 5 %).
    EXPECT_GT(b.volts(2 * kSecond), 0.97 * 1500.0);
    EXPECT_NEAR(b.volts(10 * kSecond), 1500.0, 1500.0 * (HvBase::kTransferGainSpread + 1e-3) + 0.5);
    b.power(false, 10 * kSecond);
    EXPECT_LT(b.volts(20 * kSecond), 1.0);
}

// What integrates over the output (the rate counters) steps through it in
// 10 ms while it slews and settles, in a 33rd of a regulation swing while
// that swings, and takes it as constant once settled or off.
TEST(HvBasePhysics, SteadyStepFollowsWhatMovesTheOutput)
{
    HvBase off;
    off.reset(1);
    EXPECT_EQ(off.steadyStepNs(kSecond), UINT64_MAX);
    HvBase b = baseAt(1, 3000);  // 1500 V: slews 0.25 s, then settles with 0.5 s
    const uint64_t settledNs = static_cast<uint64_t>((0.25 + HvBase::kSettledTaus * HvBase::kSettleSeconds) * 1e9);
    EXPECT_EQ(b.steadyStepNs(kSecond / 10), HvBase::kSettlingStepNs);
    EXPECT_EQ(b.steadyStepNs(settledNs - kSecond), HvBase::kSettlingStepNs);
    EXPECT_EQ(b.steadyStepNs(settledNs + kSecond), UINT64_MAX);
    b.oscillate(1.7, 3.1);
    EXPECT_NEAR(static_cast<double>(b.steadyStepNs(settledNs + kSecond)), 1e9 / (HvBase::kStepsPerSwing * 3.1), 1.0);
}

// Settled read-backs: within the transfer and read-back errors of the set
// point at every voltage the ramp visits, scattered by the ADC's noise.
TEST(HvBasePhysics, ReadBackErrorsAndNoiseAcrossBoards)
{
    Rng rng(7);
    double worst = 0.0;
    for (uint64_t seed = 1; seed <= 200; seed++) {
        for (uint16_t count : {2000, 2400, 2800, 3200}) {
            HvBase b = baseAt(seed, count);
            const auto [mean, rms] = readBacks(b, 20 * kSecond, 500'000'000, 60, rng);
            worst = std::max(worst, std::fabs(mean - count));
            EXPECT_NEAR(rms, HvBase::kReadbackNoise, 0.3) << seed << " " << count;
        }
    }
    const double bound =
        3200 * (HvBase::kTransferGainSpread + HvBase::kReadbackGainSpread) + 2 * HvBase::kTransferOffsetVolts + 0.5;
    EXPECT_LT(worst, bound);
    EXPECT_GT(worst, 0.5 * bound);  // the spreads are there, not zero
}

// The stability test's 1 V rms limit against the healthy base's noise,
// ripple and drift, and against an oscillating regulation loop.
TEST(HvBasePhysics, StabilityNoiseAgainstOscillation)
{
    Rng rng(3);
    for (uint64_t seed = 1; seed <= 20; seed++) {
        HvBase healthy = baseAt(seed, 2400);
        const auto [mean, rms] = readBacks(healthy, 10 * kSecond, 500'010'000, 60, rng);
        EXPECT_LT(rms * 0.5, 0.5) << seed;  // volts; the limit is 1 V
        HvBase swinging = baseAt(seed, 2400);
        swinging.oscillate(1.7, 3.1);
        const auto [mean2, rms2] = readBacks(swinging, 10 * kSecond, 500'010'000, 60, rng);
        EXPECT_NEAR(rms2 * 0.5, 1.7 / std::sqrt(2.0), 0.15) << seed;
        EXPECT_NEAR(mean2, mean, 1.0) << seed;
    }
}

// Faults: a DAC line shorted high raises set points that lack that bit; a
// read-back divider off by 8 % reads 8 % low.
TEST(HvBasePhysics, StuckDacBitAndLowReadBack)
{
    HvBase stuck = baseAt(4, 2400);
    stuck.stickDacBits(1u << 4);
    stuck.setCount(2400, 0);
    EXPECT_EQ(stuck.dacCount(), 2416);
    EXPECT_NEAR(stuck.volts(20 * kSecond), 1208.0, 1.0);
    stuck.setCount(2000, 20 * kSecond);
    EXPECT_EQ(stuck.dacCount(), 2000);

    Rng rng(5);
    HvBase low = baseAt(4, 2400);
    low.scaleReadback(0.92);
    EXPECT_NEAR(readBacks(low, 20 * kSecond, kSecond, 20, rng).first, 0.92 * 2400, 6.0);
}

// The LED current pulse: depth nearly linear in the brightness above the
// turn-on level, at most the quiet level; flat top 0.75 ns per width step.
TEST(FlasherPhysics, DepthFollowsBrightnessWidthFollowsSetting)
{
    Flasher f;
    f.reset(9);
    f.power(true);
    std::vector<double> depth;
    for (int b : {19, 31, 43, 55, 67, 79, 91, 103, 115, 127}) {
        f.setBrightness(static_cast<uint8_t>(b));
        depth.push_back(f.pulseDepthVolts(1));
    }
    // Within 1.5 % of the straight line through the end points.
    for (size_t i = 0; i < depth.size(); i++) {
        const double line = depth[0] + (depth[9] - depth[0]) * static_cast<double>(i) / 9.0;
        EXPECT_NEAR(depth[i], line, 0.015 * line) << i;
    }
    EXPECT_NEAR(depth[9], Flasher::kVoltsPerBrightness * 125, 0.12 * Flasher::kVoltsPerBrightness * 125);
    f.setBrightness(255);
    EXPECT_LE(f.pulseDepthVolts(1), Flasher::kQuietVolts);
    f.setBrightness(1);
    EXPECT_EQ(f.pulseDepthVolts(1), 0.0);

    f.setWidth(40);
    EXPECT_DOUBLE_EQ(f.flatNs(), Flasher::kMinFlatNs + 30.0);
    f.stickWidthLow(1u << 5);
    f.setWidth(100);
    EXPECT_DOUBLE_EQ(f.flatNs(), Flasher::kMinFlatNs + 0.75 * 68);
    f.setWidth(200);  // the latch keeps 7 bits: 72, less bit 5
    EXPECT_DOUBLE_EQ(f.flatNs(), Flasher::kMinFlatNs + 0.75 * 72);
    f.stickBrightnessLow(1u << 6);
    f.setBrightness(127);
    const double fallen = f.pulseDepthVolts(1);
    f.setBrightness(63);
    EXPECT_DOUBLE_EQ(fallen, f.pulseDepthVolts(1));
}

// A flash reaches the output only from an enabled, working LED the
// multiplexer selects, while the board is powered and flashing; powering
// the board up clears its registers; it answers its identification only
// while powered.
TEST(FlasherPhysics, RoutingPowerAndIdentification)
{
    Flasher f;
    f.reset(2);
    EXPECT_STREQ(f.serial(), "");
    EXPECT_EQ(f.quietVolts(), 0.0);
    f.power(true);
    EXPECT_STRNE(f.serial(), "");
    EXPECT_EQ(f.quietVolts(), Flasher::kQuietVolts);
    f.enableLeds(1u << 6);
    f.selectMux(7);
    EXPECT_EQ(f.routedLed(), 0);  // not flashing
    f.triggering(true);
    EXPECT_EQ(f.routedLed(), 7);
    f.selectMux(8);
    EXPECT_EQ(f.routedLed(), 0);  // LED 8 not enabled
    f.selectMux(KEB_FB_MUX_PULSE);
    EXPECT_EQ(f.routedLed(), 0);
    f.selectMux(7);
    f.killLed(7);
    EXPECT_EQ(f.routedLed(), 0);
    f.power(false);
    f.power(true);
    EXPECT_EQ(f.ledMask(), 0);
    EXPECT_FALSE(f.flashing());
}

// Each line's receiver follows it after that line's loopback delay; an
// open line always reads quiet; a slow receiver answers 20 us late.
TEST(LocalCoincidencePhysics, PerLineDelaysOpenLineSlowReceiver)
{
    LocalCoincidence lc;
    lc.reset(12);
    lc.writeControl(0xF100, 1000);  // down high driven
    const uint64_t d = lc.delayNs(0);
    EXPECT_GE(d, LocalCoincidence::kLoopbackNs - LocalCoincidence::kLoopbackSpreadNs);
    EXPECT_LE(d, LocalCoincidence::kLoopbackNs + LocalCoincidence::kLoopbackSpreadNs);
    EXPECT_EQ(lc.status(1000 + d - 1) & 0xFF00u, 0xAA00u);
    EXPECT_EQ(lc.status(1000 + d) & 0xFF00u, 0x9A00u);
    lc.writeControl(0, 5000);
    EXPECT_EQ(lc.status(5000 + d - 1) & 0xFF00u, 0x9A00u);
    EXPECT_EQ(lc.status(5000 + d) & 0xFF00u, 0xAA00u);

    LocalCoincidence open;
    open.reset(12);
    open.openLine(0);
    open.writeControl(0xF100, 0);
    EXPECT_EQ(open.status(100'000) & 0xFF00u, 0xAA00u);

    LocalCoincidence slow;
    slow.reset(12);
    slow.slowReceiver(3, 20'000);
    slow.writeControl(0xF800, 0);  // up low driven
    EXPECT_EQ(slow.status(10'000) & 0xFF00u, 0xAA00u);
    EXPECT_EQ(slow.status(21'000) & 0xFF00u, 0xA600u);
    // Quieted 2 us later and driven again: the receiver still replays the
    // first drive 20 us on.
    slow.writeControl(0, 30'000);
    slow.writeControl(0xF800, 32'000);
    EXPECT_EQ(slow.status(42'000) & 0xFF00u, 0xA600u);
    EXPECT_EQ(slow.status(30'000 + slow.delayNs(3) + 1) & 0xFF00u, 0xAA00u);
}

// Through the HAL: an LED trigger while flashing puts the selected LED's
// current pulse on ATWD channel 3, a downward step from the quiet level,
// deeper with the brightness and, sampled fast, wider with the width.
TEST(FlasherOnTheBoard, CurrentPulseOnChannel3)
{
    powerOn(4);
    short samples[128];
    const auto capture = [&samples](bool led) {
        led ? hal_FPGA_TEST_trigger_LED(KEB_HAL_TRIGGER_ATWD_A) : hal_FPGA_TEST_trigger_forced(KEB_HAL_TRIGGER_ATWD_A);
        EXPECT_EQ(hal_FPGA_TEST_readout(nullptr, nullptr, nullptr, samples, nullptr, nullptr, nullptr, samples, 128,
                                        nullptr, 0, KEB_HAL_TRIGGER_ATWD_A),
                  0);
        return std::vector<short>(samples, samples + 128);
    };
    const auto depthOf = [](const std::vector<short> &quiet, const std::vector<short> &lit) {
        int deepest = 0, below = 0;
        for (size_t j = 0; j < quiet.size(); j++) deepest = std::max(deepest, quiet[j] - lit[j]);
        for (size_t j = 0; j < quiet.size(); j++) below += quiet[j] - lit[j] > deepest / 2;
        return std::pair<int, int>{deepest, below};
    };
    hal_FB_enable();
    halWriteDAC(KEB_HAL_DAC_ATWD0_RAMP_RATE, 2800);
    halSelectAnalogMuxInput(KEB_HAL_MUX_FLASHER_LED_CURRENT);
    hal_FPGA_TEST_set_atwd_LED_delay(4);
    const std::vector<short> quiet = capture(false);
    const double quietCounts = std::accumulate(quiet.begin(), quiet.end(), 0.0) / 128;
    EXPECT_NEAR(quietCounts, 3000.0 / 2800 * (150 + 1000 * Flasher::kQuietVolts), 70.0);

    hal_FB_enable_LEDs(1u << 2);
    hal_FB_select_mux_input(3);
    hal_FB_set_pulse_width(32);
    hal_FPGA_TEST_start_FB_flashing();
    hal_FB_set_brightness(60);
    const auto [dim, dimWidth] = depthOf(quiet, capture(true));
    hal_FB_set_brightness(120);
    const auto [bright, brightWidth] = depthOf(quiet, capture(true));
    EXPECT_NEAR(static_cast<double>(bright) / dim, 118.0 / 58.0, 0.15);
    EXPECT_GT(bright, 360);
    EXPECT_NEAR(brightWidth, 30.0 / (1000.0 / 300.0), 2.0);  // 6 + 0.75 x 32 ns at 300 MHz
    hal_FPGA_TEST_stop_FB_flashing();
    EXPECT_EQ(depthOf(quiet, capture(true)).first < 10, true);  // not flashing: no pulse

    halWriteDAC(KEB_HAL_DAC_ATWD0_TRIGGER_BIAS, 4095);
    hal_FPGA_TEST_set_atwd_LED_delay(7);
    hal_FPGA_TEST_start_FB_flashing();
    // The chip's rate sits within its spread of the nominal one.
    const double period = 1000.0 / Atwd::nominalSampleRateMHz(4095);
    for (int w : {2, 40, 100}) {
        hal_FB_set_pulse_width(static_cast<UBYTE>(w));
        const auto [deep, wide] = depthOf(quiet, capture(true));
        const double expected =
            (Flasher::kEdgeFwhmNs + Flasher::kMinFlatNs + Flasher::kFlatNsPerWidthStep * w) / period;
        EXPECT_NEAR(wide, expected, 1.0 + expected * Atwd::kSampleRateSpread) << w;
        EXPECT_GT(deep, 300) << w;
    }
}

// The tests' inputs move their outputs as the physics says.
TEST(HvFlasherLcInputs, InputsMoveOutputs)
{
    powerOn(8);
    // Read from switch-on without a wait, the output still rising from 0 V:
    // far below the set point at first.
    const auto unsettled = simsuite::runTest("cathode_supply_steady",
                                             {{"init_wait_sec", 0}, {"run_time_sec", 10}, {"sample_time_ms", 10}});
    EXPECT_LT(unsettled.scalars.at("hv_read_min_mvolt"), 100000u);
    EXPECT_FALSE(unsettled.passed);
    const auto at1000 = simsuite::runTest("cathode_supply_steady", {{"hv_set_volt", 1000}});
    const auto at1500 = simsuite::runTest("cathode_supply_steady", {{"hv_set_volt", 1500}});
    EXPECT_NEAR(at1000.scalars.at("hv_read_mean_mvolt"), 1000000.0, 4000.0);
    EXPECT_NEAR(at1500.scalars.at("hv_read_mean_mvolt"), 1500000.0, 4000.0);
    EXPECT_TRUE(at1000.passed && at1500.passed);

    const auto wide = simsuite::runTest("beacon_span", {{"beacon_glow", 40}});
    EXPECT_TRUE(wide.passed);
    const auto dark = simsuite::runTest("beacon_span", {{"beacon_glow", 2}});  // below the LEDs' turn-on
    EXPECT_FALSE(dark.passed);
    EXPECT_EQ(dark.scalars.at("missing_width"), 50u);
    EXPECT_EQ(dark.scalars.at("failing_led"), 12u);

    const auto chipB = simsuite::runTest("beacon_glow", {{"atwd_chip_a_or_b", 0}});
    EXPECT_TRUE(chipB.passed);
    const auto narrow = simsuite::runTest("beacon_glow", {{"beacon_span", 0}});
    EXPECT_LT(narrow.scalars.at("min_peak_brightness_atwd"), chipB.scalars.at("min_peak_brightness_atwd"));
}

// What each profile does to the tests that catch it, shown by their outputs.
TEST(HvFlasherLcProfiles, OutputsShowTheDefect)
{
    powerOn(3, {"hv_dac_bit4_stuck_high"});
    auto o = simsuite::runTest("cathode_supply_steady");
    EXPECT_NEAR(o.scalars.at("hv_read_mean_mvolt"), 1208000.0, 4000.0);
    o = simsuite::runTest("cathode_supply_climb");
    EXPECT_EQ(o.scalars.at("hv_worst_set_mvolt") / 500 & 16u, 0u) << "a set point without bit 4";
    EXPECT_NEAR(static_cast<double>(o.scalars.at("hv_worst_read_mvolt")) - o.scalars.at("hv_worst_set_mvolt"), 8000.0,
                2000.0);

    powerOn(3, {"hv_regulation_oscillating"});
    o = simsuite::runTest("cathode_supply_steady");
    EXPECT_NEAR(o.scalars.at("hv_read_rms_mvolt"), 1202.0, 100.0);
    EXPECT_TRUE(simsuite::runTest("cathode_supply_climb").passed);

    powerOn(3, {"hv_readback_low"});
    o = simsuite::runTest("cathode_supply_steady");
    EXPECT_NEAR(o.scalars.at("hv_read_mean_mvolt"), 0.92 * 1200000.0, 4000.0);

    powerOn(3, {"flasher_led7_dead"});
    o = simsuite::runTest("beacon_glow");
    EXPECT_EQ(o.scalars.at("worst_brightness_led"), 7u);
    EXPECT_EQ(o.scalars.at("min_peak_brightness_atwd"), 0u);
    o = simsuite::runTest("beacon_span");
    EXPECT_EQ(o.scalars.at("failing_led"), 7u);

    powerOn(3, {"flasher_width_bit5_stuck_low"});
    o = simsuite::runTest("beacon_span");
    EXPECT_EQ(o.scalars.at("missing_width"), 50u);
    EXPECT_TRUE(simsuite::runTest("beacon_glow").passed);

    powerOn(3, {"flasher_brightness_bit6_stuck_low"});
    o = simsuite::runTest("beacon_glow");
    EXPECT_GT(o.scalars.at("max_current_err_pct"), 20u);
    EXPECT_TRUE(simsuite::runTest("beacon_span").passed);

    powerOn(3, {"lc_down_high_open"});
    o = simsuite::runTest("mirror_neighbor");
    EXPECT_EQ(o.scalars.at("lc_tx_quiet"), 1000u);
    EXPECT_EQ(o.scalars.at("lc_tx_dwn_hi"), 0u);
    EXPECT_EQ(o.scalars.at("lc_tx_up_hi_dwn_high"), 0u);
    EXPECT_EQ(o.scalars.at("lc_tx_dwn_lo"), 1000u);

    powerOn(3, {"lc_up_low_receiver_slow"});
    o = simsuite::runTest("mirror_neighbor");
    EXPECT_EQ(o.scalars.at("lc_tx_up_lo"), 0u);
    EXPECT_EQ(o.scalars.at("lc_tx_up_hi_dwn_high"), 0u);  // up low still seen driven after up low with down high
    EXPECT_EQ(o.scalars.at("lc_tx_dwn_hi"), 1000u);
}
