// Runs hardware tests of the directory on the virtual board through the
// runner's core: inputs at their defaults, array outputs attached, init then
// entry through the descriptor. For the board's own tests, the calibration
// tool and the benchmark.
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
    std::map<std::string, uint32_t> scalars;              // numeric and boolean (0, 1) scalar outputs
    std::map<std::string, std::vector<uint32_t>> arrays;  // array outputs
    std::string error;                                    // the error holder's text, "" when none
};

// Input overrides by parameter name.
using Overrides = std::map<std::string, uint32_t>;

// Runs test `name` with its defaults and `overrides` on the board in use.
Outcome runTest(const std::string &name, const Overrides &overrides = {});

// Whether test `name`'s init routine returns 0: it needs set-up beyond the
// board, and a suite skips it.
bool needsExternalSetUp(const std::string &name);

// Every test of the directory that drives the board, in directory order.
std::vector<std::string> boardTests();

// Powers a fresh board with `seed` and `faults` and runs every board test
// on it in directory order, as a suite does. An unknown fault leaves
// `error` set and the result empty.
std::vector<Outcome> runSuite(uint64_t seed, const std::vector<std::string> &faults, std::string *error);

// The ATWD pedestal-family tests, in directory order.
const std::vector<std::string> &pedestalTests();

}  // namespace simsuite

#endif
