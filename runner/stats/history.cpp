// History and comparison of stored results; see history.h.
#include "history.h"

#include "stats.h"
#include "texttable.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace zavrun {

using zavlimits::Held;
using zavlimits::numberText;

namespace {

// The columns of a result's origin, as ResultOrigin reads them (10 columns).
constexpr const char *kOriginColumns =
    "r.id, r.started_at, r.station, r.pmt_base_serial, r.flasher_serial, r.seed, r.faults, t.ordinal, t.test, "
    "t.verdict, r.serial, r.operator_name";
// Has to equal the number of columns in kOriginColumns, twelve. The trend query appends its own
// columns after them and finds them by offset from here.
constexpr size_t kOriginWidth = 12;
// The aliases r, t and o set by these joins are the ones that kOriginColumns, filterConditions and
// newestFirst write into their SQL, so they must stay the same in all of them.
constexpr const char *kResultsJoin = " FROM runs r JOIN results t ON t.run_id = r.id";
constexpr const char *kOutputsJoin = " JOIN outputs o ON o.run_id = t.run_id AND o.result_ordinal = t.ordinal";

// Reads a fixed-width decimal field and checks its range, so "05" within 1 to 12 is accepted and
// "5-" is not. The text must reach at least to at + count, which the caller ensures by testing its
// length first.
bool digits(std::string_view text, size_t at, size_t count, int lo, int hi)
{
    int value = 0;
    for (size_t i = at; i < at + count; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return value >= lo && value <= hi;
}

// Anything other than "pass" or "fail" is read as skipped.
Verdict verdictNamed(const std::string &text)
{
    return text == "pass" ? Verdict::Pass : text == "fail" ? Verdict::Fail : Verdict::Skipped;
}

std::string optionalText(const sql::Value &v)
{
    return sql::isNull(v) ? "" : sql::asText(v);
}

// The indexes follow the order of kOriginColumns, so a column added or moved there has to be
// followed here. Column 7, the result's place in its run, is not kept in the origin; queryHistory
// reads it from the row to build its keys.
ResultOrigin originOf(const sql::Row &row)
{
    return ResultOrigin{sql::asInt(row[0]),    sql::asText(row[1]),
                        sql::asText(row[2]),   serialsText(optionalText(row[3]), optionalText(row[4])),
                        optionalText(row[10]), optionalText(row[11]),
                        optionalText(row[5]),  optionalText(row[6]),
                        sql::asText(row[8]),   verdictNamed(sql::asText(row[9]))};
}

// A result's key: its run and its place in the run.
using ResultKey = std::pair<int64_t, int64_t>;

// Needs a query that selects the run id and the result's ordinal side by side, starting at
// `first`. In the origin columns they are 0 and 7, so those keys are built by hand.
ResultKey keyOf(const sql::Row &row, size_t first)
{
    return {sql::asInt(row[first]), sql::asInt(row[first + 1])};
}

// The newest-first ordering, and the row count when only the newest are wanted.
std::string newestFirst(const HistoryFilter &filter, std::vector<sql::Value> &params)
{
    // The run id and the ordinal break ties between equal start times, so the order is complete
    // and the limit cuts at the same place each time.
    std::string text = " ORDER BY r.started_at DESC, r.id DESC, t.ordinal DESC";
    if (filter.last > 0) {
        // The placeholder's number is the size of the list after the push, so this has to run
        // after filterConditions: with two conditions the limit is $3. The added parameter is last
        // in the list, and queryHistory drops it again before its second query.
        params.push_back(static_cast<int64_t>(filter.last));
        text += " LIMIT $" + std::to_string(params.size());
    }
    return text;
}

std::string upper(std::string text)
{
    // std::toupper is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char first.
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string verdictCell(Verdict v)
{
    return v == Verdict::Fail ? "FAIL" : verdictText(v);
}

// The pointer refers into the measurement, so it is good only while that measurement exists.
const zavlimits::Unit *unitOf(const Measurement &m)
{
    return m.unit ? &*m.unit : nullptr;
}

// A value in a table cell: arrays by their extent.
std::string cellValue(const Value &v, const zavlimits::Unit *unit)
{
    if (v.type == ParamType::UnsignedIntArray) return summaryOfArray(v.array);
    return valueText(v, unit);
}

// A signed amount of a value's counts with its unit: "+2 ATWD count".
std::string changeText(double amount, const zavlimits::Unit *unit)
{
    // Only the plus is added here; a negative amount brings its own sign and zero gets none.
    return (amount > 0 ? "+" : "") + amountText(amount, unit);
}

// A limit in a table cell: "held, +30" or "143, FAILED, -4" (the measured
// value first where the limit compares something other than the output).
std::string limitCell(const LimitResult &l)
{
    std::string text;
    if (l.outcome.measured && !l.onOutput) text = numberText(*l.outcome.measured) + ", ";
    text += heldText(l.held);
    if (l.outcome.margin) text += ", " + std::string(*l.outcome.margin > 0 ? "+" : "") + numberText(*l.outcome.margin);
    return text;
}

Json limitJson(const LimitResult &l)
{
    return Json{{"limit", l.text},
                {"held", heldJson(l.held)},
                {"by_verdict", l.byVerdict},
                {"measured", numberJson(l.outcome.measured)},
                {"margin", numberJson(l.outcome.margin)}};
}

Json originJson(const ResultOrigin &o)
{
    return Json{{"run", o.run},
                {"time", o.time},
                {"station", o.station},
                {"serial", o.serial.empty() ? Json(nullptr) : Json(o.serial)},
                {"operator", o.operatorName.empty() ? Json(nullptr) : Json(o.operatorName)},
                {"serials", o.serials},
                {"seed", o.seed},
                {"faults", o.faults},
                {"test", o.test},
                {"verdict", verdictText(o.verdict)}};
}

Json distributionJson(const Distribution &d)
{
    return Json{{"n", d.n}, {"min", d.min}, {"median", d.median}, {"max", d.max}, {"mean", d.mean}, {"sd", d.sd}};
}

// The numeric values of a trend's scalar output, oldest first.
std::vector<double> trendValues(const HistoryReport &report)
{
    // Outputs of other types, such as texts and arrays, add nothing, so the list can be shorter
    // than the trend or empty, and callers leave out their summary then. Booleans count as 1 and
    // 0, which makes their mean the share of true values.
    std::vector<double> values;
    for (const TrendPoint &p : report.trend) {
        const Value &v = p.value.value;
        if (v.type == ParamType::UnsignedInt || v.type == ParamType::UnsignedLong)
            values.push_back(static_cast<double>(v.number));
        else if (v.type == ParamType::Boolean)
            values.push_back(v.flag ? 1 : 0);
    }
    return values;
}

// Every limit text a trend's points carry, in the order first met.
std::vector<std::string> trendLimits(const HistoryReport &report)
{
    // A limit is recognised by its exact text. If it was reworded between runs, both wordings
    // appear, each with its own column in the trend table.
    std::vector<std::string> texts;
    for (const TrendPoint &p : report.trend)
        for (const LimitResult &l : p.measurement.limits)
            if (std::find(texts.begin(), texts.end(), l.text) == texts.end()) texts.push_back(l.text);
    return texts;
}

std::string filterText(const HistoryFilter &f)
{
    std::string text;
    auto add = [&](const char *name, const std::string &value) {
        if (!value.empty()) text += (text.empty() ? "" : ", ") + std::string(name) + " " + printable(value);
    };
    add("serial", f.serial);
    add("test", f.test);
    add("station", f.station);
    add("since", f.since);
    add("until", f.until);
    if (f.last) text += (text.empty() ? "" : ", ") + std::string("the newest ") + std::to_string(f.last);
    return text.empty() ? "every stored result" : text;
}

std::string plural(size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A stored run as the per-run view shows it: the origin of its first
// result, its counts and its failed tests with their failed outputs.
struct RunLine {
    // The pointers in `failed` refer to entries of the report the line was built from, so the
    // report must outlive the line and its entries must not be added to or erased meanwhile.
    ResultOrigin origin;
    Counts counts;
    std::vector<const HistoryEntry *> failed;
};

// Starts a new line whenever the run id changes from one entry to the next, so it needs each run's
// results to be adjacent. queryHistory delivers them so, sorted by start time, run and ordinal.
std::vector<RunLine> runLines(const HistoryReport &report)
{
    std::vector<RunLine> lines;
    for (const HistoryEntry &e : report.entries) {
        if (lines.empty() || lines.back().origin.run != e.origin.run) lines.push_back({e.origin, {}, {}});
        RunLine &line = lines.back();
        // The comparisons add 0 or 1, so each entry raises just the counter of its verdict.
        line.counts.pass += e.origin.verdict == Verdict::Pass;
        line.counts.fail += e.origin.verdict == Verdict::Fail;
        line.counts.skipped += e.origin.verdict == Verdict::Skipped;
        if (e.origin.verdict == Verdict::Fail) line.failed.push_back(&e);
    }
    return lines;
}

// "wave_floor_jitter (noise_rms, noise_mean), ..."
std::string failedText(const RunLine &line)
{
    std::string text;
    for (const HistoryEntry *e : line.failed) {
        std::string outputs;
        for (const auto &f : e->failed) outputs += (outputs.empty() ? "" : ", ") + f;
        text += (text.empty() ? "" : ", ") + e->origin.test + (outputs.empty() ? "" : " (" + outputs + ")");
    }
    return text.empty() ? "-" : text;
}

std::string orDash(const std::string &text)
{
    return text.empty() ? "-" : printable(text);
}

}  // namespace

// Accepts a date or a full UTC time and returns either in one 20-character form. Since every field
// has a fixed width, the order of such texts is the order of the times, and the query can compare
// them as text.
std::string parseTimeBound(std::string_view option, std::string_view text, bool endOfDay)
{
    // The length is tested first because the fixed positions read after it exist only in a text of
    // at least 10 characters.
    bool date = text.size() >= 10 && digits(text, 0, 4, 1, 9999) && text[4] == '-' && digits(text, 5, 2, 1, 12) &&
                text[7] == '-' && digits(text, 8, 2, 1, 31);
    // A bare date stands for a whole day: 2025-01-31 becomes 2025-01-31T00:00:00Z as a lower bound
    // and 2025-01-31T23:59:59Z as an upper one, so the last day is included.
    if (date && text.size() == 10) return std::string(text) + (endOfDay ? "T23:59:59Z" : "T00:00:00Z");
    // Seconds may go up to 60 so that a leap second is accepted.
    if (date && text.size() == 20 && text[10] == 'T' && digits(text, 11, 2, 0, 23) && text[13] == ':' &&
        digits(text, 14, 2, 0, 59) && text[16] == ':' && digits(text, 17, 2, 0, 60) && text[19] == 'Z')
        return std::string(text);
    throw BadInput(std::string(option) + " " + printable(std::string(text)) +
                   ": not a UTC time (2025-01-31 or 2025-01-31T12:00:00Z)");
}

// Returns conditions that each begin with " AND", so the caller's statement must already have a
// WHERE with something in it. The output name and the row limit are not covered here; queryHistory
// and newestFirst add those.
std::string filterConditions(const HistoryFilter &filter, std::vector<sql::Value> &params)
{
    std::string text;
    // Values travel as parameters and never become part of the SQL text. Numbering goes on from
    // what the list already holds: if the output name is $1, the first filter becomes $2.
    auto next = [&](const std::string &value) {
        params.push_back(value);
        return "$" + std::to_string(params.size());
    };
    if (!filter.serial.empty()) {
        std::string p = next(filter.serial);
        text += " AND r.serial = " + p;
    }
    if (!filter.test.empty()) text += " AND t.test = " + next(filter.test);
    if (!filter.station.empty()) text += " AND r.station = " + next(filter.station);
    if (!filter.since.empty()) text += " AND r.started_at >= " + next(filter.since);
    if (!filter.until.empty()) text += " AND r.started_at <= " + next(filter.until);
    return text;
}

// Runs two queries for either view: the first fetches the results and fixes which ones are shown,
// the second fetches their details without a limit. The details are attached through a map from
// run and ordinal to an index, and those of results that were cut off find no entry and are
// dropped.
HistoryReport queryHistory(ResultStore &store, const HistoryFilter &filter)
{
    HistoryReport report{filter};
    sql::Connection &db = store.db();
    if (filter.output.empty()) {
        std::vector<sql::Value> params;
        std::string where = filterConditions(filter, params);
        std::string sql = std::string("SELECT ") + kOriginColumns + kResultsJoin + " WHERE 1 = 1" + where;
        // The per-run view counts its newest runs below, not results.
        HistoryFilter rowsOf = filter;
        // A limit in the SQL would count results and could cut a run in half, so the per-run view
        // fetches all rows and picks its runs at the end.
        if (filter.perRun) rowsOf.last = 0;
        std::vector<sql::Row> rows = db.query(sql + newestFirst(rowsOf, params), params);
        std::map<ResultKey, size_t> at;
        // The rows arrive newest first so that the limit keeps the newest; walking them backwards
        // puts the report in oldest-first order.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            // Stores an index and not a pointer, because the vector may move its entries as it
            // grows. It is taken before the push, so it is the place the new entry will get.
            at[{sql::asInt((*row)[0]), sql::asInt((*row)[7])}] = report.entries.size();
            report.entries.push_back({originOf(*row), {}});
        }
        // Drops the limit's parameter, if newestFirst added one, because the next statement reuses
        // `where` but has no LIMIT to refer to it.
        params.resize(params.size() - (rowsOf.last > 0));
        // An output is listed as failed when its held column is 0 and also when it is NULL, so
        // outputs without a stored answer appear as well.
        for (const sql::Row &row : db.query("SELECT o.run_id, o.result_ordinal, o.name" + std::string(kResultsJoin) +
                                                kOutputsJoin + " WHERE (o.held IS NULL OR o.held = 0)" + where +
                                                " ORDER BY o.run_id, o.result_ordinal, o.ordinal",
                                            params)) {
            auto it = at.find(keyOf(row, 0));
            if (it != at.end()) report.entries[it->second].failed.push_back(sql::asText(row[2]));
        }
        if (filter.perRun && filter.last > 0) {
            // Rows are still newest first here, so the first distinct run ids are the newest runs:
            // for a limit of 2 and rows of runs 9, 9, 8, 8, 7 the set ends as 9 and 8. The erasing
            // has to wait until the failed outputs are attached, since it shifts the entries that
            // the map's indexes refer to.
            std::set<int64_t> newest;
            for (const sql::Row &row : rows)
                if (newest.size() < filter.last) newest.insert(sql::asInt(row[0]));
            std::erase_if(report.entries, [&](const HistoryEntry &e) { return !newest.count(e.origin.run); });
        }
        return report;
    }

    // The output name takes $1 before any filter is added, so with a station and a limit the
    // station is $2 and the limit $3.
    std::vector<sql::Value> params = {filter.output};
    std::string where = " WHERE o.name = $1" + filterConditions(filter, params);
    std::string sql = std::string("SELECT ") + kOriginColumns +
                      ", o.ordinal, o.type, o.num_value, o.text_value, o.elements, o.unit, o.scale, o.held" +
                      kResultsJoin + kOutputsJoin + where;
    std::vector<sql::Row> rows = db.query(sql + newestFirst(filter, params), params);
    std::map<ResultKey, size_t> at;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const sql::Row &r = *row;
        // After the twelve origin columns come o.ordinal at offset 0, the type at 1, the unit at
        // 5, the scale at 6 and held at 7. The value is read from the type onwards, so a change to
        // the select list above has to be carried over to these offsets.
        TrendPoint p{originOf(r), {filter.output, storedValue(r, kOriginWidth + 1, true)}, {filter.output}};
        // Without a stored unit the measurement's unit stays unset, and unitOf then returns null
        // for it.
        if (!sql::isNull(r[kOriginWidth + 5]))
            p.measurement.unit =
                zavlimits::Unit{filter.output, sql::asText(r[kOriginWidth + 5]), sql::asDouble(r[kOriginWidth + 6])};
        p.measurement.held = storedHeld(r[kOriginWidth + 7]);
        at[{p.origin.run, sql::asInt(r[7])}] = report.trend.size();
        report.trend.push_back(std::move(p));
    }
    params.resize(params.size() - (filter.last > 0));
    // The join on the output's ordinal keeps the limits of other outputs of the same test out.
    // Columns 0 and 1 form the key, and storedLimit reads from column 2, the limit's text.
    for (const sql::Row &row :
         db.query("SELECT l.run_id, l.result_ordinal, l.limit_text, l.on_output, l.held, l.by_verdict, l.measured,"
                  " l.margin, l.detail" +
                      std::string(kResultsJoin) + kOutputsJoin +
                      " JOIN limits l ON l.run_id = o.run_id AND l.result_ordinal = o.result_ordinal"
                      " AND l.output_ordinal = o.ordinal" +
                      where + " ORDER BY l.run_id, l.result_ordinal, l.ordinal",
                  params)) {
        auto it = at.find(keyOf(row, 0));
        if (it != at.end()) report.trend[it->second].measurement.limits.push_back(storedLimit(row, 2));
    }
    return report;
}

// Has three layouts: one line per run, one line per result, or the trend of a single output when
// the filter names one. An empty report ends after the heading line.
std::string historyText(const HistoryReport &report)
{
    std::ostringstream o;
    if (report.filter.output.empty()) {
        std::set<int64_t> runs;
        for (const HistoryEntry &e : report.entries) runs.insert(e.origin.run);
        o << "history of " << filterText(report.filter) << ": " << plural(report.entries.size(), "result", "results")
          << " in " << plural(runs.size(), "run", "runs") << "\n";
        if (report.entries.empty()) return o.str();
        std::vector<std::vector<std::string>> rows;
        if (report.filter.perRun) {
            // Failures alone decide a run's verdict here, so skipped tests do not turn it to FAIL;
            // historyJson uses the same rule.
            for (const RunLine &line : runLines(report)) {
                const ResultOrigin &r = line.origin;
                const Counts &c = line.counts;
                rows.push_back({std::to_string(r.run), r.time, printable(r.station), orDash(r.serial),
                                orDash(r.operatorName), r.faults.empty() ? "-" : r.faults,
                                std::to_string(c.pass) + "/" + std::to_string(c.fail) + "/" + std::to_string(c.skipped),
                                c.fail ? "FAIL" : "PASS", failedText(line)});
            }
            o << textTable({"run", "time", "station", "serial", "operator", "faults", "pass/fail/skip", "verdict",
                            "failed tests (outputs)"},
                           rows);
            o << "(one line per run; --test, --output or --tests list the tests' results)\n";
            return o.str();
        }
        for (const HistoryEntry &e : report.entries) {
            std::string failed;
            for (const auto &f : e.failed) failed += (failed.empty() ? "" : ", ") + f;
            const ResultOrigin &r = e.origin;
            rows.push_back({std::to_string(r.run), r.time, printable(r.station), orDash(r.serial), printable(r.serials),
                            r.faults.empty() ? "-" : r.faults, r.test, verdictCell(r.verdict), failed});
        }
        o << textTable(
            {"run", "time", "station", "serial", "base/flasher", "faults", "test", "verdict", "failed outputs"}, rows);
        return o.str();
    }

    const HistoryFilter &f = report.filter;
    // The heading and the first-to-last change use the unit of the oldest point, while each row
    // below formats its value with the unit stored for that result.
    const zavlimits::Unit *unit = report.trend.empty() ? nullptr : unitOf(report.trend.front().measurement);
    o << "trend of " << printable(f.output) << (unit ? " (" + unit->unit + ")" : "");
    HistoryFilter rest = f;
    rest.output.clear();
    o << " in " << filterText(rest) << ": " << plural(report.trend.size(), "result", "results") << "\n";
    if (report.trend.empty()) return o.str();
    std::vector<std::string> limits = trendLimits(report);
    std::vector<std::string> header = {"run", "time", "station", "serial", "test", "verdict", "value"};
    for (const std::string &l : limits) header.push_back("limit " + l);
    std::vector<std::vector<std::string>> rows;
    std::map<std::string, size_t> failures;
    for (const TrendPoint &p : report.trend) {
        const ResultOrigin &r = p.origin;
        std::vector<std::string> row = {std::to_string(r.run),
                                        r.time,
                                        printable(r.station),
                                        orDash(r.serial),
                                        r.test,
                                        verdictCell(r.verdict),
                                        cellValue(p.value.value, unitOf(p.measurement))};
        // Every row gets one cell per limit text, in the order of the header, with "-" for a
        // result that did not have that limit. This keeps all rows as wide as the header.
        for (const std::string &text : limits) {
            std::string cell = "-";
            for (const LimitResult &l : p.measurement.limits) {
                if (l.text != text) continue;
                cell = limitCell(l);
                // Counts only limits that definitely failed; one whose outcome is neither yes nor
                // no shows in its cell but is not added.
                failures[text] += l.held == Held::No;
            }
            row.push_back(cell);
        }
        rows.push_back(row);
    }
    o << textTable(header, rows);
    std::vector<double> values = trendValues(report);
    if (!values.empty()) {
        // The values are oldest first, so a trend that starts at 140 and ends at 143 closes with a
        // change of +3, whatever happened in between.
        Distribution d = distributionOf(values);
        o << "values: n " << d.n << ", min " << numberText(d.min) << ", median " << numberText(d.median) << ", max "
          << numberText(d.max) << ", mean " << numberText(d.mean) << ", sd " << numberText(d.sd) << "; first to last "
          << changeText(values.back() - values.front(), unit) << "\n";
    }
    for (const std::string &text : limits)
        o << "limit " << text << ": failed in " << failures[text] << " of " << report.trend.size() << "\n";
    return o.str();
}

Json historyJson(const HistoryReport &report)
{
    const HistoryFilter &f = report.filter;
    Json filter{{"serial", f.serial}, {"test", f.test},   {"output", f.output}, {"station", f.station},
                {"since", f.since},   {"until", f.until}, {"last", f.last}};
    if (f.output.empty()) {
        Json results = Json::array();
        for (const HistoryEntry &e : report.entries) {
            Json j = originJson(e.origin);
            j["failed_outputs"] = e.failed;
            results.push_back(j);
        }
        // The per-run form adds "runs" but keeps the full "results", so a reader of the plain form
        // finds the same key in both.
        if (!f.perRun) return Json{{"filter", filter}, {"results", results}};
        Json runs = Json::array();
        for (const RunLine &line : runLines(report)) {
            Json failed = Json::array();
            for (const HistoryEntry *e : line.failed)
                failed.push_back({{"test", e->origin.test}, {"outputs", e->failed}});
            const ResultOrigin &r = line.origin;
            runs.push_back(
                {{"run", r.run},
                 {"time", r.time},
                 {"station", r.station},
                 {"serial", r.serial.empty() ? Json(nullptr) : Json(r.serial)},
                 {"operator", r.operatorName.empty() ? Json(nullptr) : Json(r.operatorName)},
                 {"faults", r.faults},
                 {"summary",
                  {{"pass", line.counts.pass}, {"fail", line.counts.fail}, {"skipped", line.counts.skipped}}},
                 {"verdict", line.counts.fail ? "fail" : "pass"},
                 {"failed", failed}});
        }
        return Json{{"filter", filter}, {"runs", runs}, {"results", results}};
    }
    Json points = Json::array();
    for (const TrendPoint &p : report.trend) {
        Json j = originJson(p.origin);
        const Measurement &m = p.measurement;
        // The value is written without applying the unit's scale; unit and scale stand beside it,
        // and a result without a unit gets null and 1.0.
        j["value"] = valueJson(p.value.value);
        j["unit"] = m.unit ? Json(m.unit->unit) : Json(nullptr);
        j["scale"] = m.unit ? m.unit->scale : 1.0;
        j["held"] = heldJson(m.held);
        Json limits = Json::array();
        for (const LimitResult &l : m.limits) limits.push_back(limitJson(l));
        j["limits"] = limits;
        points.push_back(j);
    }
    std::vector<double> values = trendValues(report);
    return Json{{"filter", filter},
                {"points", points},
                {"summary", values.empty() ? Json(nullptr) : distributionJson(distributionOf(values))}};
}

// The order of the ids matters: `a` is the baseline, and all changes and percentages are read from
// it to `b`.
Comparison compareRuns(ResultStore &store, int64_t a, int64_t b)
{
    return Comparison{store.loadRun(a), store.loadRun(b)};
}

namespace {

// The tests of two runs paired by name: those of `a` in its order, then
// those only `b` has.
std::vector<std::pair<const Record *, const Record *>> pairs(const StoredRun &a, const StoredRun &b)
{
    // Returns the first record of that name or null. The pairs point into the two runs, so both
    // runs have to outlive the list.
    auto find = [](const StoredRun &run, const std::string &test) -> const Record * {
        for (const Record &r : run.records)
            if (r.result.test == test) return &r;
        return nullptr;
    };
    std::vector<std::pair<const Record *, const Record *>> out;
    // If `a` holds x and y and `b` holds y and z, the list is x with null, y with y, and null with
    // z. No pair has null on both sides, which the two compare functions rely on.
    for (const Record &r : a.records) out.emplace_back(&r, find(b, r.result.test));
    for (const Record &r : b.records)
        if (!find(a, r.result.test)) out.emplace_back(nullptr, &r);
    return out;
}

const NamedValue *named(const std::vector<NamedValue> &values, const std::string &name)
{
    for (const NamedValue &nv : values)
        if (nv.name == name) return &nv;
    return nullptr;
}

const Measurement *measurementOf(const Record *r, const std::string &name)
{
    if (r == nullptr) return nullptr;
    for (const Measurement &m : r->measurements)
        if (m.output == name) return &m;
    return nullptr;
}

// Whether an output's limits held; "-" for one without limits.
std::string heldCell(const Measurement *m)
{
    return m && !m->limits.empty() ? heldText(m->held) : "-";
}

// numberOf gives a meaningful result only for a value this accepts, so change asks it about both
// sides first.
bool numeric(const Value &v)
{
    return v.type == ParamType::UnsignedInt || v.type == ParamType::UnsignedLong || v.type == ParamType::Boolean;
}

double numberOf(const Value &v)
{
    return v.type == ParamType::Boolean ? (v.flag ? 1 : 0) : static_cast<double>(v.number);
}

// Compares every field and not just the one the type uses. The comparison is exact, with no
// tolerance.
bool sameValue(const Value &a, const Value &b)
{
    return a.type == b.type && a.flag == b.flag && a.number == b.number && a.text == b.text && a.array == b.array;
}

// How two arrays differ: "=", or how many elements and the largest change.
std::string arrayChange(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, size_t *differing)
{
    *differing = 0;
    if (a.size() != b.size()) return "sizes differ: " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    double largest = 0;
    size_t where = 0;
    for (size_t i = 0; i < a.size(); i++) {
        // Converts before subtracting because the elements are unsigned: 3 - 5 in uint32_t would
        // wrap to 4294967294 instead of giving -2.
        double d = static_cast<double>(b[i]) - static_cast<double>(a[i]);
        if (d == 0) continue;
        ++*differing;
        // Compares magnitudes but keeps the sign, and the first of several equal changes wins.
        // From 10, 20, 30 to 10, 25, 22 the changes are 0, +5 and -8, so the text says 2 of 3
        // differ, with the largest at [2].
        if (std::fabs(d) > std::fabs(largest)) largest = d, where = i;
    }
    if (*differing == 0) return "=";
    return std::to_string(*differing) + " of " + std::to_string(a.size()) + " differ, largest " +
           (largest > 0 ? "+" : "") + numberText(largest) + " at [" + std::to_string(where) + "]";
}

// The change from `a` to `b` as text, and as a number where both are numbers.
std::string change(const Value &a, const Value &b, const zavlimits::Unit *unit, std::optional<double> *amount)
{
    if (a.type == ParamType::UnsignedIntArray && b.type == ParamType::UnsignedIntArray) {
        size_t differing;
        return arrayChange(a.array, b.array, &differing);
    }
    if (numeric(a) && numeric(b)) {
        // The amount is set for numeric pairs only, and before the return for equal values, so
        // that "no change" comes out as 0 while arrays and texts leave it unset.
        double d = numberOf(b) - numberOf(a);
        *amount = d;
        if (d == 0) return "=";
        std::string text = changeText(d, unit);
        // The percentage is relative to the size of the old value, so 200 to 210 gives "(+5.0%)".
        // An old value of 0 has no percentage and would divide by zero.
        if (numberOf(a) != 0) {
            char pct[32];
            std::snprintf(pct, sizeof pct, " (%+.1f%%)", 100.0 * d / std::fabs(numberOf(a)));
            text += pct;
        }
        return text;
    }
    return sameValue(a, b) ? "=" : "differs";
}

Json runJson(const StoredRun &r)
{
    Json j{{"id", r.id},
           {"kind", r.kind},
           {"station", r.station},
           {"time", r.provenance.time},
           {"host", r.provenance.host},
           {"revision", r.provenance.revision},
           {"source", r.board ? "virtual" : "host"}};
    // A run without a board still gets all the board keys, as null, so every run object has the
    // same set of keys.
    j["board"] = r.board ? Json(r.board->board) : Json(nullptr);
    j["seed"] = r.board ? Json(r.board->seed) : Json(nullptr);
    j["faults"] = r.board ? Json(r.board->faults) : Json(nullptr);
    j["model_version"] = r.board ? Json(r.board->modelVersion) : Json(nullptr);
    j["board_serials"] =
        r.board ? Json{{"pmt_base", r.board->baseSerial}, {"flasher", r.board->flasherSerial}} : Json(nullptr);
    j["board_time_s"] = r.board ? Json(r.boardSeconds) : Json(nullptr);
    j["serial"] = r.provenance.serial.empty() ? Json(nullptr) : Json(r.provenance.serial);
    j["operator"] = r.provenance.operatorName.empty() ? Json(nullptr) : Json(r.provenance.operatorName);
    j["link"] = r.provenance.link.empty() ? Json(nullptr) : Json(r.provenance.link);
    j["replay"] = r.replay;
    return j;
}

// The names must match the list in compareText, which uses them as row labels too. A name not
// tested for here falls through to the last line and shows the replay field.
std::string runCell(const StoredRun &r, const char *field)
{
    std::string f = field;
    if (f == "kind") return r.kind;
    if (f == "time") return r.provenance.time;
    if (f == "station") return printable(r.station);
    if (f == "host") return printable(r.provenance.host);
    if (f == "revision") return r.provenance.revision;
    if (f == "board") return r.board ? boardText(*r.board) : "the host (drives no board)";
    if (f == "serials") return r.board ? printable(serialsText(r.board->baseSerial, r.board->flasherSerial)) : "-";
    if (f == "serial") return orDash(r.provenance.serial);
    if (f == "operator") return orDash(r.provenance.operatorName);
    if (f == "link") return r.provenance.link.empty() ? "-" : printable(r.provenance.link);
    return printable(r.replay);
}

// Whether output `out` of `a` moved in `b`: its value or whether its limits
// held changed, or `b` lacks it.
bool moved(const Record &a, const Record &b, const NamedValue &out)
{
    const NamedValue *other = named(b.result.outputs, out.name);
    const Measurement *ma = measurementOf(&a, out.name), *mb = measurementOf(&b, out.name);
    // An output without a measurement counts as held, so gaining or losing a limit that holds is
    // not a move by itself, while a limit that fails on one side only is.
    return !other || !sameValue(out.value, other->value) || (ma ? ma->held : Held::Yes) != (mb ? mb->held : Held::Yes);
}

// Whether a pair of tests is shown at all under --changed: one run lacks
// it, its verdict changed, or an output moved.
bool pairChanged(const Record *a, const Record *b)
{
    // The null tests come first, so the verdicts and the outputs below are read only when both
    // runs have the test.
    if (!a || !b || a->result.verdict != b->result.verdict) return true;
    return std::any_of(a->result.outputs.begin(), a->result.outputs.end(),
                       [&](const NamedValue &out) { return moved(*a, *b, out); });
}

}  // namespace

std::string compareText(const Comparison &c)
{
    std::ostringstream o;
    std::string ta = "run " + std::to_string(c.a.id), tb = "run " + std::to_string(c.b.id);
    o << "compare " << ta << " with " << tb << "\n";
    std::vector<std::vector<std::string>> context;
    for (const char *field :
         {"kind", "time", "station", "serial", "operator", "host", "revision", "link", "board", "serials", "replay"})
        context.push_back({field, runCell(c.a, field), runCell(c.b, field)});
    o << textTable({"", ta, tb}, context);
    size_t shown = 0;
    for (const auto &[a, b] : pairs(c.a, c.b)) {
        if (c.changedOnly && !pairChanged(a, b)) continue;
        shown++;
        const Record *any = a ? a : b;
        o << "\n"
          << any->result.test << ": " << (a ? upper(verdictText(a->result.verdict)) : "not in " + ta) << ", "
          << (b ? upper(verdictText(b->result.verdict)) : "not in " + tb) << "\n";
        // A test that only one run has gets its heading line, which says where it is missing, and
        // no table, as there is nothing to compare it with.
        if (!a || !b) continue;
        // Inputs are printed only where they differ, because a test that ran with other inputs may
        // explain outputs that moved.
        for (const NamedValue &in : a->result.inputs) {
            const NamedValue *other = named(b->result.inputs, in.name);
            if (other && !sameValue(in.value, other->value))
                o << "  input " << in.name << ": " << valueText(in.value) << ", " << valueText(other->value) << "\n";
        }
        std::vector<std::vector<std::string>> rows;
        for (const NamedValue &out : a->result.outputs) {
            if (c.changedOnly && !moved(*a, *b, out)) continue;
            const NamedValue *other = named(b->result.outputs, out.name);
            const Measurement *ma = measurementOf(a, out.name), *mb = measurementOf(b, out.name);
            // Both values and the change are shown in the unit of run `a`, so the two columns can
            // be compared directly.
            const zavlimits::Unit *unit = ma ? unitOf(*ma) : nullptr;
            std::optional<double> amount;
            rows.push_back({out.name, cellValue(out.value, unit), other ? cellValue(other->value, unit) : "-",
                            other ? change(out.value, other->value, unit, &amount) : "-",
                            heldCell(ma) + ", " + heldCell(mb)});
        }
        if (!rows.empty()) o << textTable({"output", ta, tb, "change", "limits"}, rows, "  ");
    }
    if (c.changedOnly && shown == 0) o << "\nno test changed its verdict and no output moved\n";
    return o.str();
}

Json compareJson(const Comparison &c)
{
    Json tests = Json::array();
    for (const auto &[a, b] : pairs(c.a, c.b)) {
        if (c.changedOnly && !pairChanged(a, b)) continue;
        const Record *any = a ? a : b;
        // Pairs in this JSON are two-element arrays in the order `a`, `b`, with null for a side
        // that lacks the item.
        Json t{{"test", any->result.test},
               {"verdicts",
                {a ? Json(verdictText(a->result.verdict)) : Json(nullptr),
                 b ? Json(verdictText(b->result.verdict)) : Json(nullptr)}}};
        Json inputs = Json::array(), outputs = Json::array();
        if (a && b) {
            for (const NamedValue &in : a->result.inputs) {
                const NamedValue *other = named(b->result.inputs, in.name);
                if (other && !sameValue(in.value, other->value))
                    inputs.push_back({{"name", in.name}, {"values", {valueJson(in.value), valueJson(other->value)}}});
            }
            for (const NamedValue &out : a->result.outputs) {
                if (c.changedOnly && !moved(*a, *b, out)) continue;
                const NamedValue *other = named(b->result.outputs, out.name);
                const Measurement *ma = measurementOf(a, out.name), *mb = measurementOf(b, out.name);
                std::optional<double> amount;
                // The two helpers are called for their side results and their text is dropped: the
                // count of differing elements for an array, the numeric change for anything else.
                // An output that `b` lacks calls neither, so its amount stays unset.
                size_t differing = 0;
                if (other && out.value.type == ParamType::UnsignedIntArray)
                    arrayChange(out.value.array, other->value.array, &differing);
                else if (other)
                    change(out.value, other->value, nullptr, &amount);
                Json o{{"name", out.name},
                       {"unit", ma && ma->unit ? Json(ma->unit->unit) : Json(nullptr)},
                       {"values", {valueJson(out.value), other ? valueJson(other->value) : Json(nullptr)}},
                       {"change", numberJson(amount)},
                       {"held", {ma ? heldJson(ma->held) : Json(nullptr), mb ? heldJson(mb->held) : Json(nullptr)}}};
                // The element count is written for arrays only, so its presence tells an array
                // output from a scalar one.
                if (out.value.type == ParamType::UnsignedIntArray) o["elements_changed"] = differing;
                outputs.push_back(o);
            }
        }
        t["inputs_changed"] = inputs;
        t["outputs"] = outputs;
        tests.push_back(t);
    }
    return Json{{"runs", {runJson(c.a), runJson(c.b)}}, {"tests", tests}};
}

}  // namespace zavrun
