// What the virtual board's own tests share: a board powered with a seed and
// faults, and a PMT base standing at a set point from time 0.
#ifndef SIM_TEST_SUPPORT_H
#define SIM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hal_sim/board_control.h"
#include "hv_base.h"

namespace simtest {

// Powers a fresh board; an unknown fault fails the test.
inline void powerOn(uint64_t seed, const std::vector<std::string> &faults = {})
{
    std::string error;
    ASSERT_TRUE(halsim::powerOn(seed, faults, &error)) << error;
}

// A base of `seed` powered, enabled and set to `count` half-volts at time 0.
inline halsim::HvBase baseAt(uint64_t seed, uint16_t count)
{
    halsim::HvBase b;
    b.reset(seed);
    b.power(true, 0);
    b.enableHv(0);
    b.setCount(count, 0);
    return b;
}

}  // namespace simtest

#endif
