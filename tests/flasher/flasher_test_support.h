// Helpers of the flasher family's module tests: the expected traces of the
// shared set-up, pedestal and LED-current loop, and captures that carry a
// scripted current pulse for each LED and setting. The ATWD family's
// helpers (prescan trace, flat captures) and the generic ones come with
// them.
#ifndef FLASHER_TEST_SUPPORT_H
#define FLASHER_TEST_SUPPORT_H

#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flashertest {

using namespace atwdtest;

constexpr uint32_t kUntouched = 0xDEADBEEFu;
constexpr int kLeds = 12;
constexpr int kPedestalCaptures = 100;
// The flat level of every scripted capture, ATWD counts.
constexpr short kLevel = 500;

// Base off, flasher on, its identification, the DACs of chip A or B with
// `speed`, the flasher reference, the LED delay and the multiplexer.
inline std::vector<std::string> setUpTrace(bool chipA, int speed, int delay)
{
    const int base = chipA ? 0 : 4;
    return {"halPowerDownBase()",
            "hal_FB_enable()",
            "hal_FB_get_serial()",
            "halWriteDAC(" + std::to_string(base) + ", " + std::to_string(speed) + ")",
            "halWriteDAC(" + std::to_string(base + 1) + ", 2097)",
            "halWriteDAC(" + std::to_string(base + 2) + ", 2800)",
            "halWriteDAC(3, 2048)",
            "halWriteDAC(7, 1925)",
            "halWriteDAC(14, 450)",
            "hal_FPGA_TEST_set_atwd_LED_delay(" + std::to_string(delay) + ")",
            "halSelectAnalogMuxInput(3)"};
}

// `count` captures of channel 3 of chip `mask`, each waited for.
inline std::vector<std::string> channel3Captures(const std::string &trigger, int mask, int count)
{
    const std::string m = std::to_string(mask);
    const std::string buffers = std::to_string(mask == 1 || mask == 2 ? 0x88 : 0);
    std::vector<std::string> trace;
    for (int i = 0; i < count; i++)
        trace.insert(trace.end(), {trigger + "(" + m + ")", "hal_FPGA_TEST_readout_done(" + m + ")",
                                   "hal_FPGA_TEST_readout(" + buffers + ", 128, 0, 0, " + m + ")"});
    return trace;
}

// The pedestal: a prescan, then 100 forced captures.
inline std::vector<std::string> pedestalTrace(int mask)
{
    return joined({prescanTrace(mask), channel3Captures("hal_FPGA_TEST_trigger_forced", mask, kPedestalCaptures)});
}

// One LED's current at one setting: flashing on, prescan, `count` LED
// captures, flashing off.
inline std::vector<std::string> currentTrace(int mask, int count)
{
    return joined({{"hal_FPGA_TEST_start_FB_flashing()"},
                   prescanTrace(mask),
                   channel3Captures("hal_FPGA_TEST_trigger_LED", mask, count),
                   {"hal_FPGA_TEST_stop_FB_flashing()"}});
}

// Amplitudes of one scripted pulse, from sample `at` on (readout order).
struct Pulse {
    int at = 0;
    std::vector<int> amplitude;
};

// A flat pulse of `height` over `length` samples from sample `at`.
inline Pulse flatPulse(int at, int length, int height)
{
    return Pulse{at, std::vector<int>(static_cast<size_t>(length), height)};
}

// Scripts the captures of a run with `count` LED captures per setting and
// `settings` settings per LED: the pedestal's read kLevel, and each LED
// capture reads kLevel less the pulse `pulseOf(led, setting)` (led 0-11).
inline void scriptPulses(int count, int settings, std::function<Pulse(int led, int setting)> pulseOf)
{
    halfake::setCaptureSource([=](uint64_t n) {
        std::vector<short> samples(128, kLevel);
        if (n >= kPedestalCaptures) {
            const auto index = static_cast<int>((n - kPedestalCaptures) / static_cast<uint64_t>(count));
            const Pulse p = pulseOf(index / settings % kLeds, index % settings);
            for (size_t k = 0; k < p.amplitude.size(); k++)
                samples[static_cast<size_t>(p.at) + k] = static_cast<short>(kLevel - p.amplitude[k]);
        }
        return halfake::Capture{samples, {}};
    });
}

}  // namespace flashertest

#endif
