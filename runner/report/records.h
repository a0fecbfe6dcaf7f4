// What a run leaves behind: its record as JSON, as text for the operator,
// and a suite's JUnit XML and HTML report.
#ifndef ZAVRUN_RECORDS_H
#define ZAVRUN_RECORDS_H

#include "execute.h"
#include "measurements.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrun {

using Json = nlohmann::ordered_json;

// The board a test ran on, with the identification texts its PMT base and
// flasher board answer with.
// The value the C library's rand starts from before each test on a board
// with this seed, so a run that draws from it replays.
inline unsigned randSeedOf(uint64_t boardSeed)
{
    return static_cast<unsigned>(boardSeed ^ boardSeed >> 32);
}

struct BoardContext {
    std::string board;  // "sim", the virtual board
    uint64_t seed = 0;
    std::vector<std::string> faults;
    std::string modelVersion;
    std::string baseSerial;
    std::string flasherSerial;
};

// When, where and from which source revision a run was made, on which
// main board, by whom, and over which link.
struct Provenance {
    std::string time;  // UTC, "2025-01-31T12:00:00Z"
    std::string host;
    std::string revision;
    std::string serial;        // the main board's serial (--serial); "" when not given
    std::string operatorName;  // who ran it (--operator); "" when not given
    std::string link;          // "link:HOST:PORT" for a run over the link; "" for a local one
};

// One run with where it ran: `board` is empty for a test that drives no
// board; boardSeconds is the board time the run took. `replay` is the
// zavrun command that repeats it.
struct Record {
    RunResult result;
    std::optional<BoardContext> board;
    double boardSeconds = 0;
    Provenance provenance;
    std::string replay;
    const zavlimits::Report *report = nullptr;  // the declaration's units, limits, plots
    std::vector<Measurement> measurements;
};

// A suite: every board test of the directory on one board (up to the test
// `through` names, when it names one).
struct SuiteReport {
    BoardContext board;
    Provenance provenance;
    std::string replay;
    std::vector<Record> records;
    double boardSeconds = 0;  // board time at the end of the suite
};

// A descriptor and its table exactly as stored, nulls kept apart from "".
Json describeJson(ZAV_DESCRIPTOR *descriptor, const zavlimits::Report &report);

// The descriptor as a table for the operator, with notes on bounds, then
// the units and limits of its parameters.
std::string describeText(ZAV_DESCRIPTOR *descriptor, bool drivesBoard, const zavlimits::Report &report);

// The record of one run.
Json recordJson(const Record &record);

// The record of one run for the operator: the failed outputs first, then
// inputs, outputs with units and limits, and the verdict.
std::string recordText(const Record &record);

// "virtual board \"sim\", seed N, faults: ..., model V".
std::string boardText(const BoardContext &board);

// A suite's record file: the board, a summary and every test's record.
Json suiteJson(const SuiteReport &suite);

// Lines of the suite's text no wider than this, unless verbose.
constexpr size_t kTextColumns = 100;

// The context, one line per test (verdict, board time, scalar outputs; cut
// to kTextColumns, or with wall time and every output when `verbose`), the
// counts, and last the verdict word with every failed test, its replay and
// its failed outputs.
std::string suiteText(const SuiteReport &suite, bool verbose = false);

// The suite as JUnit XML: one testcase per test, failures naming each
// failed output, skips marked.
std::string suiteJUnit(const SuiteReport &suite);

// The suite as one self-contained HTML page: a PASS/FAIL banner, the
// context, a summary, and each test's outputs with their limits and plots.
std::string suiteHtml(const SuiteReport &suite);

// JSON as text; bytes that are not UTF-8 (a test's own text output) are
// replaced rather than refused.
std::string jsonText(const Json &json);

// ---- Shared by the text, JUnit and HTML forms ----

// Text safe inside XML or HTML element content and attributes.
std::string escapeMarkup(const std::string &text);

// A value for the operator (strings quoted and escaped; arrays summarised
// when long) with its unit when the declaration gives one.
std::string valueText(const Value &value, const zavlimits::Unit *unit = nullptr);

// A value as JSON: booleans, numbers, text (null for a null pointer), lists.
Json valueJson(const Value &value);

// Whether a limit held as JSON: true, false, or null when open.
Json heldJson(zavlimits::Held held);

// A number of a limit as JSON: null when it is not a finite number.
Json numberJson(std::optional<double> value);

// An array by its extent: "[128 values, min 143, max 172]".
std::string summaryOfArray(const std::vector<uint32_t> &array);

// One limit for the operator: its text, whether it held and by how much.
std::string limitResultText(const LimitResult &limit, const zavlimits::Unit *unit);

// One line per failed (or unsettled) limit of a record: "output = value,
// limit ...: FAILED, 4 ATWD count beyond"; a failed run with no failed
// limit gets one line saying so.
std::vector<std::string> failureLines(const Record &record);

// Outputs whose limits failed, in table order.
std::vector<const Measurement *> failedMeasurements(const Record &record);

// The named output's value in `record`, or null.
const Value *outputValue(const Record &record, const std::string &name);

std::string versionText(const RunResult &run);
std::string seconds(double s, int decimals = 3);

struct Counts {
    int pass = 0, fail = 0, skipped = 0;
};
Counts countsOf(const SuiteReport &suite);

// Why a skipped test did not run: the text its init left in the error
// holder (such as "not implemented: ..."), else that it needs external
// set-up; "" for a test that ran.
std::string skipReason(const RunResult &run);

// The main board and operator lines of a context, "" when neither is given.
std::string subjectText(const Provenance &provenance);

}  // namespace zavrun

#endif
