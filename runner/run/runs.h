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

// Which instances of a plan a suite runs, in the plan's order: those
// `only` names (all when empty), less those `skip` names, up to and
// including the instance `through` names when it names one. A name in
// `only` or `skip` is an instance's name or its test's.
struct SuiteSelection {
    std::vector<std::string> only;
    std::vector<std::string> skip;
    std::string through;
};

// "a,b,c" as names of instances of `plan` or of their tests; BadInput
// naming `option` and the name that is neither, or a name given twice.
std::vector<std::string> parseTestList(std::string_view option, std::string_view text, const Plan &plan);

// Whether the selection takes the instance `name` of board test `test`.
bool selected(const SuiteSelection &selection, const std::string &name, const std::string &test);

// BadInput where --through names an instance the selection leaves out, or
// the selection leaves no instance of `plan`.
void checkSelection(const SuiteSelection &selection, const Plan &plan);

// " --only a,b --skip c" for a replay; "" for the whole suite.
std::string selectionArguments(const SuiteSelection &selection);

// Names of the fault profiles the virtual board knows, in its order.
std::vector<std::string> knownFaults();

// Whether `list` holds `item`.
bool contains(const std::vector<std::string> &list, const std::string &item);

// The faults of the --fault options given (each a comma-separated list),
// read by the board's fault language (profiles and members of the fault
// universe): repeats dropped, order kept. BadInput naming the fault and
// what is wrong, before anything runs: an unknown name, a bad parameter,
// a defect named twice.
std::vector<std::string> faultsGiven(const std::vector<std::string> &lists);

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

// The instance of `plan` a suite stops after (--through): BadInput unless
// `name` names one (for the default plan, a test that drives the board).
std::string parseThrough(std::string_view name, const Plan &plan);

// One instance a suite runs: the directory's test at `index` with the
// inputs the instance gives it.
struct SuiteStep {
    size_t index;
    const PlanInstance *instance;
    std::vector<InputValue> inputs;
};

// The instances of `plan` that `selection` takes, in order, up to and
// including the one `selection.through` names, each with its inputs checked
// (BadInput naming what is wrong, before anything runs).
std::vector<SuiteStep> suiteSteps(const Plan &plan, const SuiteSelection &selection);

// A suite on `board` before its first test, with its replay: "zavrun suite
// [--plan FILE] [board arguments] [--only ...] [--skip ...]"; a plan read
// from a file is named in the report.
SuiteReport suiteStarted(const BoardContext &board, const BoardOptions &options, const Plan &plan,
                         const SuiteSelection &selection);

// Adds the finished run of `step` to `suite`: its provenance, its instance
// where a plan file is run, and its replay "... --through INSTANCE".
void addStep(SuiteReport &suite, Record record, const SuiteStep &step);

// Ends `suite` at board time `boardSeconds`: its replay stops where the
// selection stops.
void finishSuite(SuiteReport &suite, const SuiteSelection &selection, double boardSeconds);

// The instances of `plan` that `selection` takes, in order, on one board
// powered once (every instance's inputs are checked before it is), up to
// and including the instance `selection.through` names, when it names one.
// A test whose init returns 0 is skipped. Each record's replay is "zavrun
// suite [--plan FILE] ... [--only ...] [--skip ...] --through INSTANCE":
// the board's history up to that instance, which its outputs depend on. A
// plan read from a file is named in the report and its records name their
// instances; the default plan's records are those of the suite as it
// always ran.
SuiteReport runSuite(const BoardOptions &options, const Plan &plan, const SuiteSelection &selection = {},
                     const Progress &progress = {});

// A word as a POSIX shell reads it back: unquoted when plain, in single
// quotes otherwise, and as $'...' with escapes where it holds control
// characters.
std::string shellWord(const std::string &word);

// The revision of the source this runner was built from (git describe),
// "unknown" outside a git checkout.
const char *buildRevision();

}  // namespace zavrun

#endif
