// What a run leaves behind: its record as JSON, as text for the operator,
// and a suite's JUnit XML and HTML report.
#ifndef ZAVRUN_RECORDS_H
#define ZAVRUN_RECORDS_H

#include "execute.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrun {

using Json = nlohmann::ordered_json;

// The board a test ran on.
struct BoardContext {
    std::string board;  // "sim", the virtual board
    uint64_t seed = 0;
    std::vector<std::string> faults;
    std::string modelVersion;
};

// One run with where it ran: `board` is empty for a test that drives no
// board; boardSeconds is the board time the run took.
struct Record {
    RunResult result;
    std::optional<BoardContext> board;
    double boardSeconds = 0;
};

// A suite: every board test of the directory on one board.
struct SuiteReport {
    BoardContext board;
    std::vector<Record> records;
    double boardSeconds = 0;  // board time at the end of the suite
};

// A descriptor and its table exactly as stored, nulls kept apart from "".
Json describeJson(ZAV_DESCRIPTOR *descriptor);

// The descriptor as a table for the operator, with notes on bounds.
std::string describeText(ZAV_DESCRIPTOR *descriptor, bool drivesBoard);

// The record of one run.
Json recordJson(const Record &record);

// The record of one run for the operator: inputs, outputs, verdict.
std::string recordText(const Record &record);

// "virtual board \"sim\", seed N, faults: ..., model V".
std::string boardText(const BoardContext &board);

// A suite's record file: the board, a summary and every test's record.
Json suiteJson(const SuiteReport &suite);

// One line per test: verdict, times and scalar outputs; then the counts.
std::string suiteText(const SuiteReport &suite);

// The suite as JUnit XML: one testcase per test, failures and skips marked.
std::string suiteJUnit(const SuiteReport &suite);

// The suite as one self-contained HTML page: summary, each test's inputs
// and outputs, and every array output drawn as an inline SVG polyline.
std::string suiteHtml(const SuiteReport &suite);

}  // namespace zavrun

#endif
