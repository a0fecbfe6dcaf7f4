// Fault coverage over boards: a plan (the suite, by default) on many
// virtual boards under each fault, as a matrix of fault x test instance
// holding on how many boards each instance failed. Two uses: the suite
// under each hand-written fault profile, checked against what the fault
// table declares (zavrun coverage); and a plan over the board's fault
// universe, with its fault coverage, test coverage and every escape with
// its reason class (zavrun coverage --universe). Boards run in worker
// processes, or in shards into the results store (shards.h).
#ifndef ZAVRUN_COVERAGE_H
#define ZAVRUN_COVERAGE_H

#include "margins.h"
#include "shards.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavrun {

// The plan the file `path` holds (BadInput "FILE:LINE: reason" for a
// file with an error), or the default plan when `path` is null.
Plan planNamed(const std::string *path);

// One instance under one fault over every board: how many boards it
// failed, was skipped on, and passed with outputs that differ from the
// healthy board's of the same seed.
struct CoverageCell {
    size_t fails = 0, skips = 0, moved = 0;
};

// The plan under one fault (none for the healthy board) on every board.
struct FaultColumn {
    std::string name;                        // "healthy" for the board without faults
    std::vector<CoverageCell> cells;         // per instance
    size_t planFails = 0;                    // boards on which some instance failed
    size_t failsPastHealthy = 0;             // of them, boards whose healthy twin (same seed) passed
    std::vector<std::string> disagreements;  // a verdict against its declared limits, one line each
};

struct BoardMatrix {
    SeedRange seeds;
    std::string model;
    unsigned workers = 0;
    std::vector<std::string> instances;
    std::vector<FaultColumn> columns;  // the healthy board first
};

// `plan` under each of `faults` (and on the healthy board, first) on a
// fresh virtual board for every seed. `job` names the run in the store for
// shards (with the plan, faults, seeds, model and revision added); none
// when `mode` runs one shard. A terminal shows the boards done.
std::optional<BoardMatrix> runBoardMatrix(const Plan &plan, const std::vector<std::string> &faults,
                                          const SeedRange &seeds, const std::string &job, ShardMode &mode,
                                          unsigned jobs);

// The suite under each hand-written profile, judged by the fault table
// (fault_coverage.h): on the healthy board every test passes on every
// board; under a profile every declared test fails on every board (a test
// declared to fail sometimes may pass) and every other test passes.
struct ProfileCoverage {
    BoardMatrix matrix;
    std::vector<std::vector<std::string>> notBuilt;             // per column: declared tests this build lacks
    std::vector<std::pair<std::string, std::string>> uncaught;  // test, the written reason ("" none)
    std::vector<std::string> mismatches;
};

std::optional<ProfileCoverage> runProfileCoverage(const SeedRange &seeds, ShardMode &mode, unsigned jobs);

// Tests down, profiles across: each cell "pass", "FAIL", "skip" or the
// failures of a cell that varies ("7/20"), '!' where the cell disagrees
// with the table; the legend, the tests no profile catches and every
// mismatch.
std::string profileCoverageText(const ProfileCoverage &report);

// A fault of the universe and what the plan made of it.
enum class FaultClass {
    Caught,         // the plan fails on at least kCaughtShare of the boards
    NotObservable,  // no test's algorithm can observe it at any valid input (the written reason)
    NotReached,     // observable, but no instance of the plan moved an output
    LimitTooLoose,  // outputs moved, but every verdict held
    SomeBoards,     // caught on some boards only
};
constexpr double kCaughtShare = 0.99;

// The class's name in JSON ("caught", "not_observable", ...) and as read.
const char *faultClassName(FaultClass c);
const char *faultClassText(FaultClass c);

struct UniverseFaultResult {
    std::string name, description;
    size_t failed = 0;  // boards on which the plan failed
    FaultClass cls = FaultClass::Caught;
    std::string reason;  // why: the written reason, or what was measured
};

// Classes `f` (its name and failed boards set) from its column over
// `boards` boards; `instances` names the column's cells.
void classifyUniverseFault(UniverseFaultResult &f, const FaultColumn &col, const std::vector<std::string> &instances,
                           size_t boards);

struct UniverseCoverage {
    std::string plan, planPath;  // the plan's name and file ("" for the default plan)
    BoardMatrix matrix;          // columns: healthy, then each fault in universe order
    std::vector<UniverseFaultResult> faults;
    size_t caught = 0, notObservable = 0;
    std::vector<std::string> mismatches;  // a written reason for a fault the plan catches; a disagreement
    double faultCoverage() const;         // caught / universe
    double testCoverage() const;          // caught / (universe less the faults no test can observe)
};

// A fault of the universe: its name as --fault takes it, and what it does.
struct NamedFault {
    std::string name, description;
};

// `plan` over every fault of `universe`.
std::optional<UniverseCoverage> runUniverseCoverage(const Plan &plan, const std::vector<NamedFault> &universe,
                                                    const SeedRange &seeds, ShardMode &mode, unsigned jobs);

// The figures, the healthy boards' failures, every escape with its class
// and reason, and the faults no test can observe.
std::string universeCoverageText(const UniverseCoverage &report);
// The same with the matrix: per fault and instance, the boards failed.
Json universeCoverageJson(const UniverseCoverage &report);
// The matrix as a heat map: faults down, instances across, each cell
// coloured by the share of boards failed; a self-contained page.
std::string universeCoverageHtml(const UniverseCoverage &report);

}  // namespace zavrun

#endif
