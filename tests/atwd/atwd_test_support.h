// Helpers of the ATWD family's module tests: the DAC rows every ATWD table
// begins with, the chip cases, the expected traces of the shared board
// set-up (DAC loads, prescan, captures) and flat captures. The generic
// helpers (descriptor check, clean start, ModuleTest) come with them.
#ifndef ATWD_TEST_SUPPORT_H
#define ATWD_TEST_SUPPORT_H

#include "module_test_support.h"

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

}  // namespace atwdtest

#endif
