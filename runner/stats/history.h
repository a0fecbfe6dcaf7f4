// Queries of the results store: the history of boards and tests (verdicts,
// and the trend of one output), and two runs side by side.
#ifndef ZAVRUN_HISTORY_H
#define ZAVRUN_HISTORY_H

#include "store.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavrun {

// Which stored results a query takes; an empty field takes any.
struct HistoryFilter {
    std::string serial;  // the main board's serial
    std::string test;
    std::string output;  // history: the trend of this output
    std::string station;
    std::string since;    // UTC, "2025-01-31T12:00:00Z", inclusive
    std::string until;    // inclusive
    size_t last = 0;      // only the newest `last` results, or runs in the per-run view (0: all)
    bool perRun = false;  // history without --test, --output or --tests: one line per run
};

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ" (UTC) as stored time text; a date
// alone is the first second of that day, or with `endOfDay` its last.
// BadInput naming `option` for anything else.
std::string parseTimeBound(std::string_view option, std::string_view text, bool endOfDay);

// Where a stored result comes from.
struct ResultOrigin {
    int64_t run = 0;
    std::string time;
    std::string station;
    std::string serials;  // "HV.../FB..." or "-"
    std::string serial;   // the main board's, "" when none was recorded
    std::string operatorName;
    std::string seed;    // "" for a test that drives no board
    std::string faults;  // comma-separated
    std::string test;
    Verdict verdict = Verdict::Fail;
};

// A stored test result and the outputs a limit of which failed.
struct HistoryEntry {
    ResultOrigin origin;
    std::vector<std::string> failed;
};

// One stored value of the output a trend follows, with its limits.
struct TrendPoint {
    ResultOrigin origin;
    NamedValue value;
    Measurement measurement;
};

struct HistoryReport {
    HistoryFilter filter;
    std::vector<HistoryEntry> entries;  // without an output: every result, oldest first
    std::vector<TrendPoint> trend;      // with one: its values, oldest first
};

HistoryReport queryHistory(ResultStore &store, const HistoryFilter &filter);
std::string historyText(const HistoryReport &report);
Json historyJson(const HistoryReport &report);

// Two stored runs; their tests paired by name. `changedOnly` keeps the
// outputs whose value or held changed and the tests whose verdict did.
struct Comparison {
    StoredRun a, b;
    bool changedOnly = false;
};

Comparison compareRuns(ResultStore &store, int64_t a, int64_t b);

// The two runs' context, then per test the verdicts, the inputs that
// differ and every output side by side with its change.
std::string compareText(const Comparison &comparison);
Json compareJson(const Comparison &comparison);

// Conditions on runs `r` and results `t` for `filter` (without its output),
// as " AND ..." with $N parameters numbered after `params`, which it extends.
std::string filterConditions(const HistoryFilter &filter, std::vector<sql::Value> &params);

}  // namespace zavrun

#endif
