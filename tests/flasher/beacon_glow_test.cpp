// The flasher brightness test through its descriptor, against the
// recording fake HAL: its sequence, the pulse height (mean amplitude above
// half height), the line fit's error and its rounding, the weakest LED,
// the averaged current, the identification buffer, and the refused and
// abandoned runs.
#include "beacon_glow_defs.h"
#include "failing_allocation.h"
#include "flasher_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace flashertest;

constexpr int kSettings = 10;

int brightnessOf(int setting)
{
    return 19 + 12 * setting;
}

struct Outputs {
    BOOLEAN passed = 0;
    std::string id;
    const char *idPointer = nullptr;
    uint32_t errPct = 0, worstBrightness = 0, worstLinearityLed = 0, minPeak = 0, weakestLed = 0;
    std::vector<uint32_t> avg;
    std::string error;
};

class BeaconGlow : public ModuleTest {
protected:
    BeaconGlow() : ModuleTest(beacon_glow_descriptor) {}

    Outputs glow(uint32_t count = 1, uint32_t chip = 1, uint32_t width = 100)
    {
        set("atwd_chip_a_or_b", chip);
        set("beacon_span", width);
        set("led_trig_cnt", count);
        for (const char *name : {"max_current_err_pct", "worst_linearity_brightness", "worst_linearity_led",
                                 "min_peak_brightness_atwd", "worst_brightness_led"})
            set(name, kUntouched);
        Outputs o;
        o.avg.assign(128, kUntouched);
        attachArray(beacon_glow_descriptor, "led_avg_current", o.avg);
        o.passed = run();
        o.idPointer = param("flasher_id")->value.charValue;
        o.id = o.idPointer;
        o.errPct = out("max_current_err_pct");
        o.worstBrightness = out("worst_linearity_brightness");
        o.worstLinearityLed = out("worst_linearity_led");
        o.minPeak = out("min_peak_brightness_atwd");
        o.weakestLed = out("worst_brightness_led");
        o.error = heldError();
        return o;
    }
};

// Every LED flat pulses of height `height(led, setting)`, 8 samples from 40.
void scriptHeights(std::function<int(int led, int setting)> height, int count = 1)
{
    scriptPulses(count, kSettings, [height](int led, int s) { return flatPulse(40, 8, height(led, s)); });
}

// Heights on the line 3 x brightness: every point on its line.
int onLine(int, int setting)
{
    return 3 * brightnessOf(setting);
}

TEST_F(BeaconGlow, DescriptorAndTable)
{
    expectDescriptor(beacon_glow_descriptor, "beacon_glow", "Flasher Board Brightness Linearity", 68u,
                     {
                         {"atwd_chip_a_or_b", "input", "unsignedInt", "1", "0", "1", "1"},
                         {"beacon_span", "input", "unsignedInt", "255", "0", "127", "1"},
                         {"led_trig_cnt", "input", "unsignedInt", "100000", "1", "20", "1"},
                         {"flasher_id", "output", "string", nullptr, nullptr, nullptr, "1"},
                         {"max_current_err_pct", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"worst_linearity_brightness", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"worst_linearity_led", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"min_peak_brightness_atwd", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"worst_brightness_led", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"led_avg_current", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "128"},
                     });
}

// The set-up, the pedestal, the width, then for each LED its enable mask
// and multiplexer input and ten brightness settings, each flashed,
// prescanned and captured; the flasher off at the end.
TEST_F(BeaconGlow, SequenceOverLedsAndBrightnessSettings)
{
    scriptHeights(onLine, 2);
    Outputs o = glow(2, 1, 0x120);
    std::vector<std::string> want =
        joined({setUpTrace(true, 850, 4), pedestalTrace(1), {"hal_FB_set_pulse_width(32)"}});
    for (int led = 0; led < kLeds; led++) {
        want.push_back("hal_FB_enable_LEDs(" + std::to_string(1 << led) + ")");
        want.push_back("hal_FB_select_mux_input(" + std::to_string(led + 1) + ")");
        for (int s = 0; s < kSettings; s++) {
            want.push_back("hal_FB_set_brightness(" + std::to_string(brightnessOf(s)) + ")");
            const std::vector<std::string> current = currentTrace(1, 2);
            want.insert(want.end(), current.begin(), current.end());
        }
    }
    want.push_back("hal_FB_disable()");
    EXPECT_EQ(halfake::trace(), want);
    EXPECT_EQ(o.passed, 1);
    EXPECT_EQ(o.errPct, 0u);
    EXPECT_EQ(o.minPeak, 381u);
    EXPECT_EQ(o.weakestLed, 1u);
}

// Chip B takes DAC bank 4 and trigger mask 2; any non-zero selection is
// chip A.
TEST_F(BeaconGlow, ChipSelection)
{
    for (uint32_t chip : {0u, 2u}) {
        startClean(beacon_glow_descriptor);
        scriptHeights(onLine);
        glow(1, chip);
        const std::vector<std::string> trace = halfake::trace();
        const std::vector<std::string> setUp(trace.begin(), trace.begin() + 11);
        EXPECT_EQ(setUp, setUpTrace(chip != 0, 850, 4)) << chip;
        EXPECT_EQ(halfake::lastCall("hal_FPGA_TEST_trigger_LED")->args[0], chip != 0 ? 1 : 2) << chip;
    }
}

// The height of a pulse is the mean amplitude strictly inside its width at
// half height, measured down from sample 0; a pulse one sample wide keeps
// its largest amplitude; one still above half height at the record's end
// reaches to it; 10 counts or less is no pulse and keeps its largest
// amplitude. LED 4's full-brightness pulse is the weakest and shows it.
TEST_F(BeaconGlow, PulseHeight)
{
    struct Case {
        const char *name;
        Pulse pulse;
        uint32_t height;
    } cases[] = {
        {"design example", {40, {40, 100, 90, 100, 20}}, 95},
        {"one sample wide", {40, {100}}, 100},
        {"no fall before the end", {120, {60, 100, 100, 100, 100, 100, 100, 80}}, 97},
        {"10 counts: no pulse", {40, {4, 10, 6}}, 10},
        {"above 10 counts", {40, {4, 11, 11, 4}}, 11},
    };
    for (const Case &c : cases) {
        startClean(beacon_glow_descriptor);
        scriptPulses(1, kSettings, [&c](int led, int s) {
            return led == 3 && s == kSettings - 1 ? c.pulse : flatPulse(40, 8, 3 * brightnessOf(s));
        });
        Outputs o = glow();
        EXPECT_EQ(o.minPeak, c.height) << c.name;
        EXPECT_EQ(o.weakestLed, 4u) << c.name;
        EXPECT_EQ(o.passed, 0) << c.name;
    }
}

// The averaged current is truncated toward zero: captures 100 and 101
// deep average to 100, not 101.
TEST_F(BeaconGlow, CurrentAverageTruncatesTowardZero)
{
    scriptPulses(1, 2 * kSettings, [](int, int k) { return flatPulse(40, 8, 3 * brightnessOf(k / 2) + k % 2); });
    Outputs o = glow(2);
    EXPECT_EQ(o.minPeak, 381u);
}

// A point's error in percent of its prediction is rounded half away from
// zero: 5.495 % counts as 5 and passes, 5.501 % as 6 and fails, on either
// side of the line. LED 1's first point is off its otherwise exact line.
TEST_F(BeaconGlow, LinearityErrorRounding)
{
    struct Case {
        int slope, offset;
        uint32_t errPct;
        BOOLEAN passed;
    } cases[] = {
        {19, -29, 5, 1},  // +5.41 %
        {20, -31, 5, 1},  // +5.495 %
        {29, -45, 6, 0},  // +5.501 %
        {14, 23, 5, 1},   // -5.495 %
        {31, 51, 6, 0},   // -5.503 %
        {4, -6, 5, 1},    // +5.31 %
        {4, -7, 6, 0},    // +6.23 %
    };
    for (const Case &c : cases) {
        startClean(beacon_glow_descriptor);
        scriptHeights([&c](int led, int s) { return c.slope * brightnessOf(s) + (led == 0 && s == 0 ? c.offset : 0); });
        Outputs o = glow();
        EXPECT_EQ(o.errPct, c.errPct) << c.slope << " " << c.offset;
        EXPECT_EQ(o.worstLinearityLed, 1u);
        EXPECT_EQ(o.worstBrightness, 19u);
        EXPECT_EQ(o.passed, c.passed) << c.slope << " " << c.offset;
    }
}

// On equal errors the earlier point stays the worst: LEDs 2 and 9 both off
// by the same amount at the same setting name LED 2.
TEST_F(BeaconGlow, EqualErrorsKeepTheEarlierPoint)
{
    scriptHeights([](int led, int s) { return 4 * brightnessOf(s) + ((led == 1 || led == 8) && s == 3 ? -8 : 0); });
    Outputs o = glow();
    EXPECT_EQ(o.worstLinearityLed, 2u);
    EXPECT_EQ(o.worstBrightness, 55u);
}

// The weakest LED at full brightness: 360 counts fails, 361 passes; of
// equal weakest the lower-numbered is named, LED 1 when it is the weakest.
TEST_F(BeaconGlow, WeakestLedAtFullBrightness)
{
    struct Case {
        const char *name;
        std::vector<int> full;  // full-brightness height per LED
        uint32_t minPeak, led;
        BOOLEAN passed;
    } cases[] = {
        {"360 fails", {400, 400, 400, 400, 360, 400, 400, 400, 400, 400, 400, 400}, 360, 5, 0},
        {"361 passes", {400, 400, 400, 400, 361, 400, 400, 400, 400, 400, 400, 400}, 361, 5, 1},
        {"tie names the lower", {400, 400, 390, 400, 400, 400, 400, 390, 400, 400, 400, 400}, 390, 3, 1},
        {"LED 1 weakest", {370, 400, 400, 400, 400, 400, 400, 400, 400, 400, 400, 371}, 370, 1, 1},
    };
    for (const Case &c : cases) {
        startClean(beacon_glow_descriptor);
        // Each LED on the line of slope 3 through its full-brightness height.
        scriptHeights([&c](int led, int s) { return c.full[led] - 3 * (127 - brightnessOf(s)); });
        Outputs o = glow();
        EXPECT_EQ(o.errPct, 0u) << c.name;
        EXPECT_EQ(o.minPeak, c.minPeak) << c.name;
        EXPECT_EQ(o.weakestLed, c.led) << c.name;
        EXPECT_EQ(o.passed, c.passed) << c.name;
    }
}

// A dead LED: no pulse at any setting, a fit through zeros predicts 0, so
// its error has no value and counts as 4294967295 %: the test fails on both
// limits.
TEST_F(BeaconGlow, DeadLedFailsBothLimits)
{
    scriptHeights([](int led, int s) { return led == 6 ? 0 : 3 * brightnessOf(s); });
    Outputs o = glow();
    EXPECT_EQ(o.errPct, 4294967295u);
    EXPECT_EQ(o.worstLinearityLed, 7u);
    EXPECT_EQ(o.worstBrightness, 19u);
    EXPECT_EQ(o.minPeak, 0u);
    EXPECT_EQ(o.weakestLed, 7u);
    EXPECT_EQ(o.passed, 0);
}

// The averaged current at full brightness: per sample, the LEDs' currents
// plus 1024, summed and divided by 12 (truncating).
TEST_F(BeaconGlow, AveragedCurrentAtFullBrightness)
{
    scriptHeights([](int led, int s) { return 3 * brightnessOf(s) + led; });
    Outputs o = glow();
    std::vector<uint32_t> want(128, 1024);
    for (int j = 40; j < 48; j++) want[j] = (12 * (1024 - 381) - 66) / 12;  // 637.5 -> 637
    EXPECT_EQ(o.avg, want);
}

// The identification is copied into the module's 20-character buffer, at
// most 19 characters and a terminator, and flasher_id points there; the
// buffer outlives the run and the next run overwrites it.
TEST_F(BeaconGlow, IdentificationBuffer)
{
    halfake::setFBSerial("FB-0123456789-ABCDEFGHIJ");
    scriptHeights(onLine);
    Outputs first = glow();
    EXPECT_EQ(first.id, "FB-0123456789-ABCDE");
    halfake::reset();
    halfake::setFBSerial("FB77");
    scriptHeights(onLine);
    Outputs second = glow();
    EXPECT_EQ(second.idPointer, first.idPointer);
    EXPECT_STREQ(first.idPointer, "FB77");
}

// led_trig_cnt 0 divides by zero, and working storage may be unobtainable:
// refused before the board is touched, the five scalar outputs 0.
TEST_F(BeaconGlow, RefusedRuns)
{
    Outputs o = glow(0);
    EXPECT_EQ(o.passed, 0);
    EXPECT_EQ(o.error, "beacon_glow: led_trig_cnt must be at least 1");
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(o.errPct, 0u);
    EXPECT_EQ(o.minPeak, 0u);

    startClean(beacon_glow_descriptor);
    {
        FailingAllocation failing;
        o = glow();
    }
    EXPECT_EQ(o.passed, 0);
    EXPECT_EQ(o.error, "beacon_glow: no memory for the working storage");
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(o.weakestLed, 0u);
    EXPECT_EQ(o.avg, std::vector<uint32_t>(128, kUntouched));
}

// A capture that does not arrive ends the run: flashing stopped, the
// flasher board off, the test failed with the reason in the error holder
// and led_avg_current not written.
TEST_F(BeaconGlow, CaptureThatDoesNotArriveEndsTheRun)
{
    scriptHeights(onLine);
    halfake::pushReturns("hal_FPGA_TEST_readout", std::vector<int64_t>(kPedestalCaptures + 3, 0));
    halfake::pushReturn("hal_FPGA_TEST_readout", -1);
    Outputs o = glow();
    EXPECT_EQ(o.passed, 0);
    EXPECT_EQ(o.error, "ATWD capture (trigger mask 1) was not read out");
    const std::vector<std::string> trace = halfake::trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], "hal_FPGA_TEST_stop_FB_flashing()");
    EXPECT_EQ(trace.back(), "hal_FB_disable()");
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_LED"), 4u);
    EXPECT_EQ(o.avg, std::vector<uint32_t>(128, kUntouched));
}

}  // namespace
