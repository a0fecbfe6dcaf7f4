// Helpers of the FADC family's module tests: the two DAC rows every FADC
// table begins with, the outputs of the pulser tests, FADC captures (flat,
// with a pulse) and the expected traces of the FADC readout, the baseline
// and the DAC set-up. The generic helpers (descriptor check, clean start,
// ModuleTest) come with them.
#ifndef FADC_TEST_SUPPORT_H
#define FADC_TEST_SUPPORT_H

#include "module_test_support.h"

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace fadctest {

using namespace moduletest;

constexpr size_t kFadcSamples = 512;

// The reference and pedestal DAC inputs every FADC table begins with,
// followed by `rest`.
inline std::vector<ParamRow> fadcRowsThen(std::initializer_list<ParamRow> rest)
{
    std::vector<ParamRow> rows = {
        {"fadc_reference_dac", "input", "unsignedInt", "1023", "0", "700", "1"},
        {"wave_floor_dac", "input", "unsignedInt", "4095", "0", "1925", "1"},
    };
    rows.insert(rows.end(), rest);
    return rows;
}

// The pulse outputs of the pulser tests, in table order.
inline std::vector<ParamRow> pulseRows()
{
    return {
        {"stream_amp_inject_amplitude", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
        {"stream_amp_inject_width", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
        {"stream_amp_inject_position", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
        {"stream_amp_inject_waveform", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "512"},
    };
}

// A capture whose 512 FADC samples read `level`, but for `at` (index,
// value) pairs.
inline halfake::Capture fadcCapture(short level, std::initializer_list<std::pair<size_t, short>> at = {})
{
    halfake::Capture c{{}, std::vector<short>(kFadcSamples, level)};
    for (const auto &[index, value] : at) c.fadc[index] = value;
    return c;
}

// The FADC readout: eight null ATWD buffers, count 0, the FADC buffer, 512, mask 4.
inline std::string fadcReadout()
{
    return "hal_FPGA_TEST_readout(0, 0, 1, 512, 4)";
}

// `count` captures started by `trigger` (e.g. "hal_FPGA_TEST_trigger_forced(4)"),
// each read at once.
inline std::vector<std::string> fadcCaptureTrace(const std::string &trigger, int count)
{
    std::vector<std::string> trace;
    for (int i = 0; i < count; i++) {
        trace.push_back(trigger);
        trace.push_back(fadcReadout());
    }
    return trace;
}

// The ten forced captures of the pulser tests' baseline.
inline std::vector<std::string> baselineTrace()
{
    return fadcCaptureTrace("hal_FPGA_TEST_trigger_forced(4)", 10);
}

// A DAC load followed by a pause of `us`.
inline std::vector<std::string> loadThenSleep(int channel, uint32_t value, uint32_t us)
{
    return {"halWriteDAC(" + std::to_string(channel) + ", " + std::to_string(value) + ")",
            "halUSleep(" + std::to_string(us) + ")"};
}

// The baseline level of the captures the pulser tests' cases use.
constexpr short kBaseline = 180;

// A pulse on the flat baseline: heights above it at some samples, and what
// the pulser tests report and decide for it at the default 5000 uV
// (expected height 8).
struct PulseCase {
    const char *name;
    std::vector<std::pair<size_t, short>> heights;
    uint32_t amplitude, width, position;
    BOOLEAN passed;
};

inline std::ostream &operator<<(std::ostream &o, const PulseCase &c)
{
    return o << c.name;
}

// A capture at the baseline with `c`'s pulse on it.
inline halfake::Capture pulseCapture(const PulseCase &c)
{
    halfake::Capture capture = fadcCapture(kBaseline);
    for (const auto &[index, height] : c.heights) capture.fadc[index] = static_cast<short>(kBaseline + height);
    return capture;
}

// The outputs of a pulser test `d` after a run on `c`'s pulse: its
// baseline, and the pulse's height, width and position.
inline void expectPulseOutputs(ZAV_DESCRIPTOR &d, const PulseCase &c)
{
    EXPECT_EQ(intParam(d, "stream_rest_mean"), static_cast<uint32_t>(kBaseline));
    EXPECT_EQ(intParam(d, "stream_amp_inject_amplitude"), c.amplitude) << c.name;
    EXPECT_EQ(intParam(d, "stream_amp_inject_width"), c.width) << c.name;
    EXPECT_EQ(intParam(d, "stream_amp_inject_position"), c.position) << c.name;
}

// The verdict's boundaries: positions 6 to 9, heights 4 to 12, widths 3 to
// 5 (k samples at or above half height make k + 1).
inline std::vector<PulseCase> pulseVerdictCases()
{
    return {
        {"centred", {{6, 4}, {7, 8}, {8, 4}}, 8, 4, 7, 1},
        {"at 5", {{4, 4}, {5, 8}, {6, 4}}, 8, 4, 5, 0},
        {"at 6", {{5, 4}, {6, 8}, {7, 4}}, 8, 4, 6, 1},
        {"at 9", {{8, 4}, {9, 8}, {10, 4}}, 8, 4, 9, 1},
        {"at 10", {{9, 4}, {10, 8}, {11, 4}}, 8, 4, 10, 0},
        {"height 3", {{7, 3}}, 3, 2, 7, 0},
        {"height 4", {{6, 2}, {7, 4}, {8, 2}}, 4, 4, 7, 1},
        {"height 12", {{6, 6}, {7, 12}, {8, 6}}, 12, 4, 7, 1},
        {"height 13", {{6, 7}, {7, 13}, {8, 7}}, 13, 4, 7, 0},
        {"width 2", {{7, 8}}, 8, 2, 7, 0},
        {"width 3", {{7, 8}, {8, 8}}, 8, 3, 7, 1},
        {"width 5", {{6, 8}, {7, 8}, {8, 8}, {9, 8}}, 8, 5, 6, 1},
        {"width 6", {{6, 8}, {7, 8}, {8, 8}, {9, 8}, {10, 8}}, 8, 6, 6, 0},
        {"below the baseline", {{7, -3}}, 0, 6, 0, 0},
    };
}

}  // namespace fadctest

#endif
