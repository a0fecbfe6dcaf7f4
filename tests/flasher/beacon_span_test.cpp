// The flasher width test through its descriptor, against the recording
// fake HAL: its sequence, the interpolated width at half height and its
// truncation, the coverage of 7 to 50 samples per LED, the averaged
// current, and the refused and abandoned runs.
#include "beacon_span_defs.h"
#include "failing_allocation.h"
#include "flasher_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace flashertest;

constexpr int kWidths = 128;
constexpr int kAt = 4;

struct Outputs {
    BOOLEAN passed = 0;
    std::string id;
    uint32_t missing = 0, failing = 0;
    std::vector<uint32_t> avg;
    std::string error;
};

class BeaconSpan : public ModuleTest {
protected:
    BeaconSpan() : ModuleTest(beacon_span_descriptor) {}

    Outputs span(uint32_t count = 1, uint32_t chip = 1, uint32_t brightness = 127)
    {
        set("atwd_chip_a_or_b", chip);
        set("beacon_glow", brightness);
        set("led_trig_cnt", count);
        set("missing_width", kUntouched);
        set("failing_led", kUntouched);
        Outputs o;
        o.avg.assign(128, kUntouched);
        attachArray(beacon_span_descriptor, "led_avg_current", o.avg);
        o.passed = run();
        o.id = param("flasher_id")->value.charValue;
        o.missing = out("missing_width");
        o.failing = out("failing_led");
        o.error = heldError();
        return o;
    }
};

// Width setting w: a flat pulse 100 deep and w samples long (at most 120),
// whose interpolated width is w.
Pulse rectangle(int w, int height = 100)
{
    return flatPulse(kAt, std::min(w, 120), height);
}

// Rectangles, except the (LED, setting) pulses of `special` (LED 1-12).
void scriptWidths(const std::map<std::pair<int, int>, Pulse> &special)
{
    scriptPulses(1, kWidths, [special](int led, int w) {
        auto it = special.find({led + 1, w});
        return it != special.end() ? it->second : rectangle(w);
    });
}

// Seven samples 100 deep, then one 2 above the baseline: rising crossing
// half a sample before the first, falling 0.490 after the last, width
// 6.990, which covers no required width.
Pulse almostSeven()
{
    std::vector<int> a(7, 100);
    a.push_back(-2);
    return Pulse{kAt, a};
}

// Fifty samples 100 deep, then one 45 deep: width 50.409, which counts as 50.
Pulse fiftyAndABit()
{
    std::vector<int> a(50, 100);
    a.push_back(45);
    return Pulse{kAt, a};
}

TEST_F(BeaconSpan, DescriptorAndTable)
{
    expectDescriptor(beacon_span_descriptor, "beacon_span", "Flasher Board Pulse Width Range", 68u,
                     {
                         {"atwd_chip_a_or_b", "input", "unsignedInt", "1", "0", "1", "1"},
                         {"beacon_glow", "input", "unsignedInt", "255", "0", "127", "1"},
                         {"led_trig_cnt", "input", "unsignedInt", "100000", "1", "20", "1"},
                         {"flasher_id", "output", "string", nullptr, nullptr, nullptr, "1"},
                         {"missing_width", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"failing_led", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"led_avg_current", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "128"},
                     });
}

// The fast set-up on chip B, the pedestal, the brightness (low 8 bits),
// then for each LED every width setting flashed, prescanned and captured;
// the flasher off at the end.
TEST_F(BeaconSpan, SequenceOverLedsAndWidthSettings)
{
    scriptWidths({});
    Outputs o = span(1, 0, 0x17F);
    std::vector<std::string> want =
        joined({setUpTrace(false, 4095, 7), pedestalTrace(2), {"hal_FB_set_brightness(127)"}});
    const std::vector<std::string> current = currentTrace(2, 1);
    for (int led = 0; led < kLeds; led++) {
        want.push_back("hal_FB_enable_LEDs(" + std::to_string(1 << led) + ")");
        want.push_back("hal_FB_select_mux_input(" + std::to_string(led + 1) + ")");
        for (int w = 0; w < kWidths; w++) {
            want.push_back("hal_FB_set_pulse_width(" + std::to_string(w) + ")");
            want.insert(want.end(), current.begin(), current.end());
        }
    }
    want.push_back("hal_FB_disable()");
    EXPECT_EQ(halfake::trace(), want);
    EXPECT_EQ(o.missing, 0u);
    EXPECT_EQ(o.failing, 0u);
    EXPECT_EQ(o.passed, 1);
}

// Coverage of every whole width from 7 to 50 by every LED: widths are
// interpolated and truncated toward zero, a pulse of 10 counts or less has
// width 0, and the outputs name the last (LED, width) missing.
TEST_F(BeaconSpan, Coverage)
{
    struct Case {
        const char *name;
        std::map<std::pair<int, int>, Pulse> special;
        uint32_t missing, failing;
    } cases[] = {
        {"6.990 covers nothing", {{{3, 7}, almostSeven()}}, 7, 3},
        {"50.409 counts as 50", {{{3, 50}, fiftyAndABit()}}, 0, 0},
        {"10 counts deep is no pulse", {{{12, 50}, rectangle(50, 10)}}, 50, 12},
        {"11 counts deep is a pulse", {{{12, 50}, rectangle(50, 11)}}, 0, 0},
        {"the higher LED and its largest missing width",
         {{{2, 10}, rectangle(10, 0)},
          {{2, 20}, rectangle(20, 0)},
          {{9, 30}, rectangle(30, 0)},
          {{9, 8}, rectangle(8, 0)}},
         30,
         9},
    };
    for (const Case &c : cases) {
        startClean(beacon_span_descriptor);
        scriptWidths(c.special);
        Outputs o = span();
        EXPECT_EQ(o.missing, c.missing) << c.name;
        EXPECT_EQ(o.failing, c.failing) << c.name;
        EXPECT_EQ(o.passed, c.missing == 0 ? 1 : 0) << c.name;
    }
}

// The height the width is taken at is the mean amplitude inside the width
// at half of the largest, measured up from sample 127: eight samples 100
// deep with a 200 spike have height 100 (the samples after the spike), so
// their width at 50 is 8; at half the spike's 200 it would be 5. The
// spiked pulse stands in for LED 6's setting 8, which still covers 8.
TEST_F(BeaconSpan, HeightIsTheMeanAboveHalfHeight)
{
    scriptWidths({{{6, 8}, Pulse{kAt, {100, 100, 100, 200, 100, 100, 100, 100}}}});
    Outputs o = span();
    EXPECT_EQ(o.missing, 0u);
    EXPECT_EQ(o.passed, 1);
}

// The averaged current at the widest setting: per sample, the LEDs'
// currents plus 1024, summed and divided by 12 (truncating).
TEST_F(BeaconSpan, AveragedCurrentAtTheWidestSetting)
{
    scriptPulses(1, kWidths, [](int led, int w) { return rectangle(w, 100 + led); });
    Outputs o = span();
    std::vector<uint32_t> want(128, 1024);
    for (int j = kAt; j < kAt + 120; j++) want[j] = (12 * 924 - 66) / 12;  // 918.5 -> 918
    EXPECT_EQ(o.avg, want);
}

TEST_F(BeaconSpan, IdentificationBufferHoldsNineteenCharacters)
{
    halfake::setFBSerial("FLASHER-BOARD-0000-1111");
    scriptWidths({});
    EXPECT_EQ(span().id, "FLASHER-BOARD-0000-");
}

// led_trig_cnt 0 and unobtainable working storage are refused before the
// board is touched; a capture that does not arrive ends the run with the
// flasher board off.
TEST_F(BeaconSpan, RefusedAndAbandonedRuns)
{
    Outputs o = span(0);
    EXPECT_EQ(o.error, "beacon_span: led_trig_cnt must be at least 1");
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(o.missing, 0u);
    EXPECT_EQ(o.failing, 0u);

    startClean(beacon_span_descriptor);
    {
        FailingAllocation failing;
        o = span();
    }
    EXPECT_EQ(o.error, "beacon_span: no memory for the working storage");
    EXPECT_TRUE(halfake::calls().empty());

    startClean(beacon_span_descriptor);
    scriptWidths({});
    halfake::pushReturns("hal_FPGA_TEST_readout", std::vector<int64_t>(kPedestalCaptures, 0));
    halfake::pushReturn("hal_FPGA_TEST_readout", -1);
    o = span();
    EXPECT_EQ(o.passed, 0);
    EXPECT_EQ(o.error, "ATWD capture (trigger mask 1) was not read out");
    EXPECT_EQ(halfake::trace().back(), "hal_FB_disable()");
    EXPECT_EQ(o.avg, std::vector<uint32_t>(128, kUntouched));
}

}  // namespace
