// Runs of tests on the virtual board: a single test, the
// suite on one board, and the fault-coverage matrix over every fault profile.
#ifndef ZAVRUN_RUNS_H
#define ZAVRUN_RUNS_H

#include "records.h"

#include "hal_sim/board_control.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zavrun {

// The board options of a command, already checked.
struct BoardOptions {
    std::string board = "sim";
    uint64_t seed = halsim::kDefaultSeed;
    std::vector<std::string> faults;
};

// Names of the fault profiles the virtual board knows, in its order.
std::vector<std::string> knownFaults();

// `text` as a board name; only "sim" exists in this build.
std::string parseBoard(std::string_view text);

// Runs the test at `index` of the directory with `plan`. A test that
// drives the board gets a freshly powered board; a test that runs on the
// host alone gets none.
Record runOne(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options);

// Every board test of the directory with its defaults, in directory order,
// on one board powered once (every default is checked before it is). A
// test whose init returns 0 is skipped.
SuiteReport runSuite(const BoardOptions &options);

// The coverage matrix: the suite on the healthy board and under each
// profile alone, checked against what the suite's table (fault_coverage.h)
// declares for each profile.
struct CoverageColumn {
    std::string profile;                // "healthy" for the board without faults
    std::vector<std::string> mustFail;  // declared tests of this build
    std::vector<std::string> notBuilt;  // declared tests this build lacks
    SuiteReport suite;
};

// A board test that no profile fails, with the written reason ("" when
// none is written: that is a mismatch too).
struct Uncaught {
    std::string test;
    std::string reason;
};

struct CoverageReport {
    uint64_t seed = halsim::kDefaultSeed;
    std::vector<CoverageColumn> columns;
    std::vector<Uncaught> uncaught;
    std::vector<std::string> mismatches;  // one line each
};

CoverageReport runCoverage(uint64_t seed);

// The matrix for the operator: tests down, profiles across, each cell the
// verdict with '!' where it disagrees with the declaration; then a legend,
// the tests no profile catches and every mismatch.
std::string coverageText(const CoverageReport &report);

}  // namespace zavrun

#endif
