// Helpers of the ATWD family's module tests: the DAC rows every ATWD table
// begins with, the chip cases, the expected traces of the shared board
// set-up (DAC loads, prescan, captures) and flat captures. The generic
// helpers (descriptor check, clean start, ModuleTest) come with them.
#ifndef ATWD_TEST_SUPPORT_H
#define ATWD_TEST_SUPPORT_H

#include "module_test_support.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace atwdtest {

using namespace moduletest;

// The five DAC inputs every ATWD table begins with, followed by `rest`.
inline std::vector<ParamRow> dacRowsThen(std::initializer_list<ParamRow> rest)
{
    std::vector<ParamRow> rows = {
        {"atwd_sampling_speed_dac", "input", "unsignedInt", "4095", "0", "850", "1"},
        {"atwd_ramp_top_dac", "input", "unsignedInt", "4095", "0", "2097", "1"},
        {"atwd_ramp_bias_dac", "input", "unsignedInt", "4095", "0", "3000", "1"},
        {"atwd_analog_ref_dac", "input", "unsignedInt", "4095", "0", "2048", "1"},
        {"wave_floor_dac", "input", "unsignedInt", "4095", "0", "1925", "1"},
    };
    rows.insert(rows.end(), rest);
    return rows;
}

// A chip (1 for A, 0 for B) and channel to run on, with the trigger mask
// of that chip and the readout's buffer bits for that channel.
struct ChipCase {
    uint32_t chip, channel;
    int mask, buffers;
    bool chipA() const { return chip == 1; }
};

// The five shared DAC loads of chip A (channels 0-2) or chip B (4-6), the
// analog reference and the pedestal DAC, in the order a test loads them.
inline std::vector<std::string> dacLoadTrace(bool chipA, uint32_t pedestal = 1925)
{
    const int base = chipA ? 0 : 4;
    return {"halWriteDAC(" + std::to_string(base) + ", 850)", "halWriteDAC(" + std::to_string(base + 1) + ", 2097)",
            "halWriteDAC(" + std::to_string(base + 2) + ", 3000)", "halWriteDAC(3, 2048)",
            "halWriteDAC(7, " + std::to_string(pedestal) + ")"};
}

// One prescan of chip `mask`: eight forced captures, each waited for and
// followed by a millisecond's pause.
inline std::vector<std::string> prescanTrace(int mask)
{
    const std::string m = std::to_string(mask);
    std::vector<std::string> trace;
    for (int i = 0; i < 8; i++) {
        trace.push_back("hal_FPGA_TEST_trigger_forced(" + m + ")");
        trace.push_back("hal_FPGA_TEST_readout_done(" + m + ")");
        trace.push_back("halUSleep(1000)");
    }
    return trace;
}

// `count` captures of chip `mask`: the trigger call `trigger` (e.g.
// "hal_FPGA_TEST_trigger_disc"), then the ATWD readout of `buffers`.
inline std::vector<std::string> captureTrace(const std::string &trigger, int mask, int buffers, int count)
{
    const std::string m = std::to_string(mask);
    std::vector<std::string> trace;
    for (int i = 0; i < count; i++) {
        trace.push_back(trigger + "(" + m + ")");
        trace.push_back("hal_FPGA_TEST_readout(" + std::to_string(buffers) + ", 128, 0, 0, " + m + ")");
    }
    return trace;
}

// A capture whose 128 ATWD samples all read `level`.
inline halfake::Capture flatCapture(short level)
{
    return halfake::Capture{std::vector<short>(128, level), {}};
}

// Sets the five shared DAC inputs to their defaults, the pedestal DAC to
// `pedestal`.
inline void setDacInputs(ZAV_DESCRIPTOR &d, uint32_t pedestal = 1925)
{
    intParam(d, "atwd_sampling_speed_dac") = 850;
    intParam(d, "atwd_ramp_top_dac") = 2097;
    intParam(d, "atwd_ramp_bias_dac") = 3000;
    intParam(d, "atwd_analog_ref_dac") = 2048;
    intParam(d, "wave_floor_dac") = pedestal;
}

// The SPE threshold search of waveKit with both probes quiet and its first
// count at 504: the rate readings to script, the threshold it proposes
// (504 + 5), and its trace with or without the pulser.
inline const std::vector<int64_t> kScanFirstCountAt504 = {0, 0, 0, 7};
constexpr uint32_t kScanThreshold = 509;

inline std::vector<std::string> scanTrace(bool pulser)
{
    std::vector<std::string> trace;
    if (pulser)
        trace = {"halWriteDAC(11, 0)", "hal_FPGA_TEST_set_pulser_rate(0)", "hal_FPGA_TEST_set_scalar_period(0)",
                 "hal_FPGA_TEST_enable_pulser()", "halUSleep(10000)"};
    else
        trace = {"hal_FPGA_TEST_set_scalar_period(0)"};
    // A probe settles 300 ms, a scan step 21 ms, before the rate is read.
    auto step = [&trace](int threshold, bool probe) {
        trace.push_back("halWriteDAC(9, " + std::to_string(threshold) + ")");
        trace.push_back(probe ? "halUSleep(100000)" : "halUSleep(1000)");
        trace.push_back(probe ? "halUSleep(200000)" : "halUSleep(20000)");
        trace.push_back("hal_FPGA_TEST_get_spe_rate()");
    };
    step(506, true);
    step(455, true);
    step(505, false);
    step(504, false);
    if (pulser) trace.push_back("hal_FPGA_TEST_disable_pulser()");
    return trace;
}

// A capture whose samples, read out, are `analysed` (in the order the
// tests analyse, after their reversal) plus `offset`.
inline halfake::Capture readoutOf(const std::vector<uint32_t> &analysed, int offset = 0)
{
    halfake::Capture c = flatCapture(0);
    for (size_t i = 0; i < analysed.size(); i++) c.atwd[127 - i] = static_cast<short>(analysed[i] + offset);
    return c;
}

// An analysed waveform on a baseline of 100 with a pulse of height `height`
// peaking at index `peak`, whose samples from left + 1 to right - 1 lie at or
// above half maximum and the others at the baseline: its width is right -
// left and its position peak + 1.
inline std::vector<uint32_t> pulseBetween(int left, int right, int peak, uint32_t height = 40)
{
    std::vector<uint32_t> w(128, 100);
    for (int i = left + 1; i < right; i++) w[static_cast<size_t>(i)] = 100 + height / 2;
    w[static_cast<size_t>(peak)] = 100 + height;
    return w;
}

}  // namespace atwdtest

#endif
