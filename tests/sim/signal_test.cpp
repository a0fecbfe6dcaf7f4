// The board's signals as the ATWD signal tests see them, through the HAL and
// through the tests themselves: the high voltage sets the tube's pulse
// height and how soon one clears the threshold; the sampling-speed DAC sets
// the clock's period in samples; forced captures keep one phase to the
// clock; the LED's delay moves its pulses through the record; the external
// test on the bare bench; and why each signal profile fails its tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "execute.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"
#include "hal_sim/board_control.h"
#include "sim_test_support.h"
#include "healthy_calibration.h"
#include "sim_suite.h"

using namespace simtest;

namespace {

constexpr ULONG kChipA = KEB_HAL_TRIGGER_ATWD_A;

// The average of `n` captures of chip A `channel` by `trigger`, in time order.
std::vector<double> average(void (*trigger)(ULONG), int channel, int n)
{
    std::vector<double> sum(128, 0.0);
    std::vector<short> buf(128);
    short *slot[4] = {nullptr, nullptr, nullptr, nullptr};
    slot[channel] = buf.data();
    for (int k = 0; k < n; ++k) {
        trigger(kChipA);
        EXPECT_EQ(hal_FPGA_TEST_readout(slot[0], slot[1], slot[2], slot[3], slot[0], slot[1], slot[2], slot[3], 128,
                                        nullptr, 0, kChipA),
                  0);
        for (int i = 0; i < 128; ++i) sum[static_cast<size_t>(127 - i)] += buf[static_cast<size_t>(i)];
    }
    for (double &s : sum) s /= n;
    return sum;
}

// The tube at `volts`, settled; the SPE threshold 9 counts above the
// default pedestal's level (481.25): the height of the averaged pulse over
// the pedestal and the board time its captures took.
struct SpePulse {
    double height;
    double seconds;
};

SpePulse spePulseAt(double volts)
{
    powerOn(21);
    halPowerUpBase();
    halEnableBaseHV();
    halWriteActiveBaseDAC(static_cast<USHORT>(2 * volts));
    halUSleep(5'000'000);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 490);
    const std::vector<double> pedestal = average(hal_FPGA_TEST_trigger_forced, 0, 50);
    const double before = halsim::boardTimeSeconds();
    const std::vector<double> pulses = average(hal_FPGA_TEST_trigger_disc, 0, 400);
    SpePulse p{0.0, halsim::boardTimeSeconds() - before};
    for (int i = 0; i < 128; ++i) p.height = std::max(p.height, pulses[static_cast<size_t>(i)] - pedestal[i]);
    return p;
}

uint32_t scalar(const simsuite::Outcome &o, const char *output)
{
    return o.scalars.at(output);
}

}  // namespace

// The tube's gain goes as the seventh power of the voltage, 1.33 x per
// 100 V near 1200 V; the averaged pulse grows a little less, as more of the
// low charges clear the threshold at higher gain. At lower voltage fewer
// pulses clear it, and the captures wait longer for one.
TEST(Signal, HighVoltageSetsThePulseHeightAndHowSoonOneTriggers)
{
    const SpePulse at1000 = spePulseAt(1000.0);
    const SpePulse at1200 = spePulseAt(1200.0);
    const SpePulse at1400 = spePulseAt(1400.0);
    EXPECT_NEAR(at1200.height, 10.0, 2.0);  // about the expected 1200 x 40 / 5000
    EXPECT_GT(at1400.height / at1200.height, 0.75 * std::pow(1400.0 / 1200.0, 7.0));
    EXPECT_LT(at1400.height / at1200.height, std::pow(1400.0 / 1200.0, 7.0));
    EXPECT_LT(at1000.height, 0.5 * at1200.height);
    EXPECT_GT(at1000.seconds, 1.15 * at1200.seconds);
    EXPECT_GT(at1200.seconds, at1400.seconds);
}

// The same through the PMT SPE test: its height follows the set voltage.
TEST(Signal, PmtTestHeightFollowsTheHighVoltage)
{
    powerOn(22);
    const uint32_t low =
        scalar(simsuite::runTest("wave_cathode_lone", {{"pmt_hv_high_volt", 1100}}), "atwd_waveform_amplitude");
    const uint32_t high =
        scalar(simsuite::runTest("wave_cathode_lone", {{"pmt_hv_high_volt", 1350}}), "atwd_waveform_amplitude");
    EXPECT_NEAR(static_cast<double>(high) / low, std::pow(1350.0 / 1100.0, 7.0), 1.0);
}

// A faster sampling speed puts more samples in one period of the 20 MHz
// clock: the rate the clock test measures follows the chip's law, 0.1 MHz a
// count times the chip's own factor, and the setting it extrapolates for
// 300 MHz stays that of the chip.
TEST(Signal, SamplingSpeedSetsTheClockPeriod)
{
    powerOn(23);
    const auto nominal = simsuite::runTest("wave_tick_kick");
    const auto faster = simsuite::runTest("wave_tick_kick", {{"atwd_sampling_speed_dac", 1850}});
    const double f850 = scalar(nominal, "atwd_sampling_speed_MHz");
    const double f1850 = scalar(faster, "atwd_sampling_speed_MHz");
    EXPECT_NEAR(f1850 / f850, 400.0 / 300.0, 0.02);
    EXPECT_NEAR(scalar(faster, "atwd_sampling_speed_dac_300MHz"), scalar(nominal, "atwd_sampling_speed_dac_300MHz"),
                30.0);
    EXPECT_TRUE(nominal.passed);
    EXPECT_FALSE(faster.passed);  // 400 MHz is beyond the window
}

// Forced captures launch on a rising edge of the 1X clock, so they see the
// oscillator at one phase even after a capture on the discriminator has
// left the board's clock off its 50 ns grid; a 16 MHz clock on the
// multiplexer drifts against those launches.
TEST(Signal, ForcedCapturesKeepOnePhaseToTheClock)
{
    powerOn(24);
    halSelectAnalogMuxInput(KEB_HAL_MUX_OSC_OUTPUT);
    const std::vector<double> first = average(hal_FPGA_TEST_trigger_forced, 3, 1);
    // Just above the level, the front end's noise fires the discriminator
    // within a microsecond, at no particular nanosecond.
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 482);
    auto offGrid = [] { return std::llround(halsim::boardTimeSeconds() * 1e9) % 50 != 0; };
    for (int k = 0; k < 20 && !offGrid(); ++k) average(hal_FPGA_TEST_trigger_disc, 3, 1);
    ASSERT_TRUE(offGrid());
    const std::vector<double> later = average(hal_FPGA_TEST_trigger_forced, 3, 1);
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(first[i], later[i], 6.0) << i;

    powerOn(24, {"clock_1x_16mhz"});
    halSelectAnalogMuxInput(KEB_HAL_MUX_OSC_OUTPUT);
    // Captures on the noise between them leave the clock at any nanosecond.
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 482);
    std::vector<double> mixed(128, 0.0);
    for (int k = 0; k < 20; ++k) {
        average(hal_FPGA_TEST_trigger_disc, 3, 1);
        const std::vector<double> one = average(hal_FPGA_TEST_trigger_forced, 3, 1);
        for (int i = 0; i < 128; ++i) mixed[i] += one[i] / 20;
    }
    const auto [lo, hi] = std::minmax_element(mixed.begin(), mixed.end());
    EXPECT_LT(*hi - *lo,
              0.8 * (*std::max_element(first.begin(), first.end()) - *std::min_element(first.begin(), first.end())));
}

// The capture follows the flash by the delay: 25 ns more moves the LED's
// current and the tube's light 7.5 samples earlier in the record; a
// brighter setting drives more current and more light.
TEST(Signal, LedDelayMovesThePulsesAndItsDacTheirHeight)
{
    powerOn(25);
    const auto early = simsuite::runTest("wave_cathode_lamp", {{"delay_in_ns", 450}});
    const auto later = simsuite::runTest("wave_cathode_lamp", {{"delay_in_ns", 475}});
    const auto nominal = simsuite::runTest("wave_cathode_lamp");
    for (const char *position : {"atwd_waveform_position", "LED_waveform_position"}) {
        EXPECT_NEAR(scalar(early, position) - scalar(later, position), 7.5, 1.0) << position;
        EXPECT_NEAR(scalar(later, position) - scalar(nominal, position), 7.5, 1.0) << position;
    }
    EXPECT_GT(scalar(nominal, "light_pulse_count"), 400u);
    const auto brighter = simsuite::runTest("wave_cathode_lamp", {{"LED_dac", 100}});
    EXPECT_NEAR(
        static_cast<double>(scalar(brighter, "LED_waveform_amplitude")) / scalar(nominal, "LED_waveform_amplitude"),
        3.0, 0.3);
    EXPECT_NEAR(
        static_cast<double>(scalar(brighter, "atwd_waveform_amplitude")) / scalar(nominal, "atwd_waveform_amplitude"),
        3.0, 0.3);
}

// The external test on the bench, where nothing is connected: its init asks
// for set-up and the suite skips it; run anyway, no capture arrives (each
// readout times out after 50 ms of board time), it reports the empty record
// of its calibration rows and passes.
TEST(Signal, ExternalTestOnTheBareBench)
{
    powerOn(26);
    EXPECT_TRUE(simsuite::needsExternalSetUp("wave_foreign_lone"));
    ZAV_DESCRIPTOR *d = zavrun::directoryTests().at(zavrun::findTest("wave_foreign_lone"));
    const double before = halsim::boardTimeSeconds();
    const zavrun::RunResult r = zavrun::runTest(d, zavrun::planInputs(d, {}), zavrun::OnInitZero::Run);
    EXPECT_EQ(r.verdict, zavrun::Verdict::Pass);
    EXPECT_NEAR(halsim::boardTimeSeconds() - before, 1000 * 0.05, 0.5);
    for (const calibration::HealthyRange &row : calibration::rangesOf("wave_foreign_lone")) {
        auto it = std::find_if(r.outputs.begin(), r.outputs.end(),
                               [&](const zavrun::NamedValue &v) { return v.name == row.output; });
        ASSERT_NE(it, r.outputs.end()) << row.output;
        std::vector<uint32_t> values = it->value.array;
        if (values.empty()) values = {static_cast<uint32_t>(it->value.number)};
        for (uint32_t v : values) EXPECT_TRUE(v >= row.min && v <= row.max) << row.output << " = " << v;
    }
}

// What each signal profile does to the outputs of the tests it fails.
TEST(Signal, ProfilesShowTheirDefect)
{
    auto run = [](const char *fault, const char *test) {
        powerOn(5, {fault});
        return simsuite::runTest(test);
    };
    EXPECT_EQ(scalar(run("atwd_b_ch0_dead", "wave_cathode_lone"), "atwd_waveform_amplitude"), 0u);
    EXPECT_EQ(scalar(run("atwd_b_ch0_dead", "wave_inject_lone"), "atwd_waveform_width"), 127u);
    EXPECT_EQ(scalar(run("atwd_a_ch3_dead", "wave_tick_kick"), "atwd_clock1x_amplitude"), 0u);

    const auto slow = run("atwd_a_sampling_slow", "wave_tick_kick");
    EXPECT_LT(scalar(slow, "atwd_sampling_speed_MHz"), 250u);
    EXPECT_LE(scalar(slow, "atwd_sampling_speed_dac_300MHz"), 4094u);

    EXPECT_FALSE(run("clock_1x_16mhz", "wave_tick_kick").passed);

    // No pulse ever fires: the last pedestal capture, again and again.
    EXPECT_LE(scalar(run("pmt_dead", "wave_cathode_lone"), "atwd_waveform_amplitude"), 5u);
    const auto dark = run("pmt_dead", "wave_cathode_lamp");
    EXPECT_TRUE(dark.passed);
    EXPECT_EQ(scalar(dark, "light_pulse_count"), 0u);

    // No edge is counted: the search proposes 505, where nothing fires.
    EXPECT_EQ(scalar(run("spe_disc_dead", "wave_cathode_lone"), "triggerable_spe_dac"), 505u);
    EXPECT_EQ(scalar(run("spe_disc_dead", "wave_inject_lone"), "triggerable_spe_dac"), 505u);
}
