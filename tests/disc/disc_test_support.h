// Helpers of the discriminator family's module tests: the discriminators'
// threshold DACs and rate counters, a counter that reads a rate curve by
// the threshold in force, and the pulser set-up both tests share. The
// generic helpers (descriptor check, clean start, ModuleTest) come with
// them.
#ifndef DISC_TEST_SUPPORT_H
#define DISC_TEST_SUPPORT_H

#include "module_test_support.h"

#include <functional>
#include <string>

namespace disctest {

using namespace moduletest;

// One discriminator: its threshold DAC and the counter reading it.
struct Disc {
    int dac;
    const char *rate;  // "hal_FPGA_TEST_get_spe_rate" or "..._mpe_rate"
};
constexpr Disc kSpe{9, "hal_FPGA_TEST_get_spe_rate"};
constexpr Disc kMpe{8, "hal_FPGA_TEST_get_mpe_rate"};

// `disc`'s counter reads `curve` of the threshold DAC count in force.
inline void countCurve(const Disc &disc, std::function<int64_t(int64_t threshold)> curve)
{
    const int dac = disc.dac;
    halfake::setReturnSource(disc.rate, [dac, curve](const halfake::Call &) { return curve(*halfake::dacCount(dac)); });
}

// A DAC load, as traced.
inline std::string dacLoad(int channel, int64_t value)
{
    return "halWriteDAC(" + std::to_string(channel) + ", " + std::to_string(value) + ")";
}

}  // namespace disctest

#endif
