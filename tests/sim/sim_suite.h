// Runs hardware tests of the directory on the virtual board through the
// runner's core: inputs at their defaults, array outputs attached, init then
// entry through the descriptor. For the board's own tests and benchmark.
#ifndef HAL_SIM_SIM_SUITE_H
#define HAL_SIM_SIM_SUITE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simsuite {

struct Outcome {
    std::string test;
    bool ran = false;  // found, and its init routine returned non-zero
    bool passed = false;
    std::map<std::string, uint32_t> scalars;              // scalar outputs
    std::map<std::string, std::vector<uint32_t>> arrays;  // array outputs
};

// Input overrides by parameter name.
using Overrides = std::map<std::string, uint32_t>;

// Runs test `name` with its defaults and `overrides` on the board in use.
Outcome runTest(const std::string &name, const Overrides &overrides = {});

// The ATWD pedestal-family tests, in directory order.
const std::vector<std::string> &pedestalTests();

}  // namespace simsuite

#endif
