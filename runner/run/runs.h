// Runs of tests on the virtual board: a single test, the
// suite on one board, and the fault-coverage matrix over every fault profile.
#ifndef ZAVRUN_RUNS_H
#define ZAVRUN_RUNS_H

#include "records.h"

#include "hal_sim/board_control.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zavrun {

// The board options of a command, already checked, and who runs which
// main board.
struct BoardOptions {
    std::string board = "sim";
    uint64_t seed = halsim::kDefaultSeed;
    std::vector<std::string> faults;
    std::string serial;        // the main board's serial (parseSerial); "" when not given
    std::string operatorName;  // who runs it (parseOperator); "" when not given
};

// Longest serial and operator name, in bytes.
constexpr size_t kSerialMaxBytes = 32;
constexpr size_t kOperatorMaxBytes = 64;

// A main board's serial: 1 to kSerialMaxBytes printable ASCII characters,
// no space ("KEB-MB-00412"). BadInput naming what is wrong otherwise.
std::string parseSerial(std::string_view text);

// An operator's name: 1 to kOperatorMaxBytes bytes of UTF-8 text without
// control characters ("Ann Lee"). BadInput otherwise.
std::string parseOperator(std::string_view text);

// Which board tests a suite runs, in directory order: those `only` names
// (all when empty), less those `skip` names, up to and including
// `through` when it names one.
struct SuiteSelection {
    std::vector<std::string> only;
    std::vector<std::string> skip;
    std::string through;
};

// "a,b,c" as board tests of the directory; BadInput naming `option` and
// the name that is no board test, or a name given twice.
std::vector<std::string> parseTestList(std::string_view option, std::string_view text);

// Whether the selection takes board test `name`.
bool selected(const SuiteSelection &selection, const std::string &name);

// BadInput where --through names a test the selection leaves out, or the
// selection leaves no test.
void checkSelection(const SuiteSelection &selection);

// " --only a,b --skip c" for a replay; "" for the whole suite.
std::string selectionArguments(const SuiteSelection &selection);

// Names of the fault profiles the virtual board knows, in its order.
std::vector<std::string> knownFaults();

// Whether `board` names a board behind a link ("link:...").
bool isLinkBoard(std::string_view board);

struct LinkAddress {
    std::string host;
    int port = 0;
};

// "link:HOST:PORT", the port 1 to 65535; BadInput otherwise.
LinkAddress parseLinkAddress(std::string_view board);

// `text` as a board name: "sim", the virtual board, or "link:HOST:PORT", a
// module behind sockrelay on HOST (link_runs.h).
std::string parseBoard(std::string_view text);

// When and where a run is made, now, on which main board and by whom, and
// the link when the board is behind one.
Provenance provenanceNow(const BoardOptions &options);

// Evaluates the declaration's limits of the directory's test at `index`
// on a finished run.
void measureRecord(Record &record, size_t index);

// "--board B --seed N [--fault a,b]".
std::string boardArguments(const BoardOptions &options);

// The command that replays a run of the test at `index` with `plan`:
// "zavrun run TEST name=value ... [board arguments] [--setup-confirmed]",
// naming every input that differs from its default; --setup-confirmed
// where the test asked for set-up and ran.
std::string runReplay(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options,
                      bool setupConfirmed);

// Runs the test at `index` of the directory with `plan`. A test that
// drives the board gets a freshly powered board; a test that runs on the
// host alone gets none. A test whose init asks for external set-up runs
// only when `onInitZero` says so (the operator confirmed the set-up), and
// is skipped otherwise. The record carries its limits evaluated and the
// command that replays it: "zavrun run TEST name=value ... --board sim
// --seed N [--fault ...] [--setup-confirmed]", naming every input that
// differs from its default.
Record runOne(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options,
              OnInitZero onInitZero = OnInitZero::Run);

// Whether a test that asked for set-up ran: the operator confirmed it.
bool setupConfirmed(const RunResult &run);

// Whether the test at `index` asks for external set-up: its init returns
// 0 (init does no work, so asking it is harmless). `reason` gets the text
// its init left in the error holder, if any.
bool needsSetup(size_t index, std::string *reason);

// Called before each test of a suite: its position from 1, the number of
// tests, its name and the board time so far.
using Progress = std::function<void(size_t n, size_t count, const std::string &test, double boardSeconds)>;

// The board test a suite stops after (--through): BadInput unless `name`
// is a test of the directory that drives the board.
std::string parseThrough(std::string_view name);

// The board tests `selection` takes with their defaults, in directory
// order, on one board powered once (every default is checked before it
// is). A test whose init returns 0 is skipped. Each record's replay is
// "zavrun suite ... [--only ...] [--skip ...] --through TEST": the board's
// history up to that test, which its outputs depend on.
SuiteReport runSuite(const BoardOptions &options, const SuiteSelection &selection = {}, const Progress &progress = {});

// A word as a POSIX shell reads it back: unquoted when plain, in single
// quotes otherwise, and as $'...' with escapes where it holds control
// characters.
std::string shellWord(const std::string &word);

// The revision of the source this runner was built from (git describe),
// "unknown" outside a git checkout.
const char *buildRevision();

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
