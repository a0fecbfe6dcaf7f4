// Helpers of the local-coincidence family's module tests: the receiver
// status a looped-back board reads for the control value last written, and
// the generic helpers (descriptor check, clean start, ModuleTest).
#ifndef LC_TEST_SUPPORT_H
#define LC_TEST_SUPPORT_H

#include "hal/KEB_MB_fpga.h"
#include "hal_fake/hal_fake.h"
#include "module_test_support.h"

#include <cstdint>
#include <functional>

namespace lctest {

using namespace moduletest;

// The status of a good loopback for control `value`: per line 2 quiet, 1
// driven; bits 12-15 the down lines (control bits 8, 9), 8-11 the up lines
// (bits 10, 11), the high line in the lower pair.
inline uint32_t loopbackStatus(uint32_t value)
{
    auto pair = [value](int bit) { return (value >> bit) & 1u ? 1u : 2u; };
    return (pair(8) | pair(9) << 2) << 12 | (pair(10) | pair(11) << 2) << 8;
}

// Status reads answer `status(control last written, status read number
// from 0)`.
inline void answerStatus(std::function<int64_t(uint32_t control, uint64_t read)> status)
{
    halfake::setReturnSource("hal_FPGA_read_register", [status](const halfake::Call &) {
        const auto written = halfake::lastCall("hal_FPGA_write_register");
        return status(written ? static_cast<uint32_t>(written->args[1]) : 0u,
                      halfake::countOf("hal_FPGA_read_register") - 1);
    });
}

}  // namespace lctest

#endif
