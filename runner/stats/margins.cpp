// Limit statistics and campaigns; see margins.h.
#include "margins.h"

#include "fault_coverage.h"
#include "shards.h"
#include "texttable.h"
#include "workers.h"

#include "hal_sim/board_control.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace zavrun {

using zavlimits::Held;
using zavlimits::numberText;

namespace {

// Wrong verdicts listed by seed with their replay; the rest are counted.
constexpr size_t kListedWrong = 10;
constexpr unsigned kMaxJobs = 4096;

// Takes plain decimal digits and nothing else: an empty text, a sign, a space or a trailing letter
// all give nullopt, so callers can report one kind of bad input.
std::optional<uint64_t> decimal(std::string_view text)
{
    uint64_t value = 0;
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars reports a value beyond 64 bits through ec, so 18446744073709551616 gives nullopt
    // rather than a wrapped number.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The separator goes before each name except while the result is still empty, so no names give ""
// and one name stands alone.
std::string joined(const std::vector<std::string> &names, const char *separator = ",")
{
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : separator) + n;
    return out;
}

// Splits a comma-separated list and sorts it, so that two lists naming the same faults in a
// different order compare equal: "b,a" and "a,b" both give {a, b}. An empty text gives an empty
// list, which is how a healthy board matches a request without faults.
std::vector<std::string> sortedFaults(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = std::min(text.find(',', start), text.size());
        // The clamp to the text's size makes the last name end where the text does. The next start
        // then lies past the end and stops the loop.
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The share k of n with four significant digits, 1 of 3 giving "33.33%". With n at zero it gives
// "0%" instead of dividing by zero.
std::string percent(size_t k, size_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g%%", n ? 100.0 * static_cast<double>(k) / static_cast<double>(n) : 0.0);
    return text;
}

// Packs one board's observation into the form that runMargins' items return as text. observationOf
// is its inverse, and the two must change together.
Json observationJson(const BoardObservation &b)
{
    Json limits = Json::array();
    for (const LimitObservation &l : b.limits) {
        // A limit is a bare array, read back by position: output, limit, unit, scale, onOutput,
        // held, measured, ops, bounds, margins. Inserting or moving an element here shifts the
        // indexes l[0] to l[9] in observationOf.
        limits.push_back({l.output, l.limit, l.unit ? Json(*l.unit) : Json(nullptr), l.scale, l.onOutput,
                          heldJson(l.held), numberJson(l.measured), l.ops, l.bounds, l.margins});
    }
    return Json{{"seed", b.seed},
                {"faults", b.faults},
                {"verdict", verdictText(b.verdict)},
                {"replay", b.replay},
                {"limits", limits}};
}

// JSON has no NaN or infinity, so an element that is not a number becomes NaN here. Keeping a
// placeholder, rather than dropping the element, leaves each bound and margin at the index of its
// check.
std::vector<double> numbers(const Json &list)
{
    std::vector<double> out;
    for (const Json &v : list) out.push_back(v.is_number() ? v.get<double>() : std::nan(""));
    return out;
}

// Rebuilds what observationJson wrote. A verdict text other than "pass" or "fail" is read as
// skipped, and a missing key or a wrong type surfaces as a JSON exception.
BoardObservation observationOf(const Json &j)
{
    BoardObservation b{j["seed"], j["faults"]};
    std::string verdict = j["verdict"];
    b.verdict = verdict == "pass" ? Verdict::Pass : verdict == "fail" ? Verdict::Fail : Verdict::Skipped;
    b.replay = j["replay"];
    for (const Json &l : j["limits"]) {
        LimitObservation o{l[0], l[1]};
        if (!l[2].is_null()) o.unit = l[2].get<std::string>();
        o.scale = l[3];
        o.onOutput = l[4];
        // Three states share one JSON value: null is an open limit, true one that held and false
        // one that did not. Null has to be tested first, because get<bool>() throws on it.
        o.held = l[5].is_null() ? Held::Open : l[5].get<bool>() ? Held::Yes : Held::No;
        if (l[6].is_number()) o.measured = l[6].get<double>();
        o.ops = l[7].get<std::vector<std::string>>();
        o.bounds = numbers(l[8]);
        o.margins = numbers(l[9]);
        b.limits.push_back(std::move(o));
    }
    return b;
}

// "<= 59: +7.5 sd" for each comparison of a limit ("always +59" where the
// margin never varies).
std::string distanceText(const LimitMargins &l)
{
    std::string text;
    for (const BoundMargins &b : l.bounds) {
        text += text.empty() ? "" : "; ";
        text += b.op + (b.bound ? " " + numberText(*b.bound) : "") + ": ";
        // Three cases: a distance in standard deviations where one exists; the fixed margin where
        // there are samples but no spread, since there is no deviation to divide by; and "-" where
        // neither applies. The plus is added by hand in the second case because numberText is not
        // asked for one, so a mean of 59 reads "always +59".
        char d[48];
        if (b.distanceInSd)
            std::snprintf(d, sizeof d, "%+.1f sd", *b.distanceInSd);
        else if (b.margin.n > 0 && b.margin.sd == 0)
            std::snprintf(d, sizeof d, "always %s%s", b.margin.mean > 0 ? "+" : "", numberText(b.margin.mean).c_str());
        else
            std::snprintf(d, sizeof d, "-");
        text += d;
    }
    return text.empty() ? "-" : text;
}

std::string sdText(double sd)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", sd);
    return text;
}

// States a rate with its upper confidence limit, so that 0 wrong of a few boards does not read
// like 0 wrong of many. rateUpper95 gives a fraction, hence the factor of 100.
std::string rateLine(const char *name, size_t k, size_t n)
{
    char upper[32];
    std::snprintf(upper, sizeof upper, "%.3g%%", 100.0 * rateUpper95(k, n));
    return std::string(name) + ": " + std::to_string(k) + " of " + std::to_string(n) + " = " + percent(k, n) +
           " (at most " + upper + " at 95% confidence)\n";
}

std::string faultsText(const std::vector<std::string> &faults)
{
    return faults.empty() ? "healthy board" : "faults " + joined(faults);
}

// The SplitMix64 generator's step and mixing function. It spreads neighbouring seeds over the
// whole 64-bit range, so drawProfile can use consecutive seeds as if they were independent draws.
// Changing a constant or a shift would give the same seeds other profiles.
uint64_t splitmix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

// The compact form in which runCampaign's items return a suite, one letter per test in plan order.
// runCampaign turns the letters back into verdicts, so both places must agree on them.
char verdictLetter(Verdict v)
{
    return v == Verdict::Pass ? 'p' : v == Verdict::Fail ? 'f' : 's';
}

// "5" means seeds 1 to 5 and "3..7" means 3 to 7 with both ends included. A bare 0 is refused
// because it would name no board, while 0 is a valid end of an explicit range such as "0..4". Bad
// input throws BadInput naming the option.
SeedRange parseSeedRange(std::string_view option, std::string_view text)
{
    std::string bad =
        std::string(option) + " needs N (seeds 1 to N) or A..B, not \"" + printable(std::string(text)) + "\"";
    SeedRange range;
    size_t dots = text.find("..");
    if (dots == std::string_view::npos) {
        std::optional<uint64_t> n = decimal(text);
        if (!n || *n == 0) throw BadInput(bad);
        range = {1, *n};
    } else {
        // Everything after the first ".." has to be digits, so "1...5" fails on its second part,
        // ".5".
        std::optional<uint64_t> a = decimal(text.substr(0, dots)), b = decimal(text.substr(dots + 2));
        if (!a || !b) throw BadInput(bad);
        if (*b < *a) throw BadInput(std::string(option) + " " + std::string(text) + " is an empty range");
        range = {*a, *b};
    }
    // Compares the difference, which is one less than the number of boards, hence >= and not >.
    // Adding one first would wrap to 0 for the range 0..18446744073709551615 and let it through.
    // The subtraction itself cannot wrap, as last is at least first by now.
    if (range.last - range.first >= kMaxBoards)
        throw BadInput(std::string(option) + " " + std::string(text) + " is more than " + std::to_string(kMaxBoards) +
                       " boards");
    return range;
}

// Accepts 1 to kMaxJobs. That ceiling also guarantees that the narrowing cast to unsigned keeps
// the value.
unsigned parseJobs(std::string_view text)
{
    std::optional<uint64_t> n = decimal(text);
    if (!n || *n == 0 || *n > kMaxJobs)
        throw BadInput("-j needs a number of workers from 1 to " + std::to_string(kMaxJobs) + ", not \"" +
                       printable(std::string(text)) + "\"");
    return static_cast<unsigned>(*n);
}

// Finds the profile whose row in the fault table speaks for a fault: a profile speaks for itself,
// and a fault of the universe for the profile it is linked to. Profiles are searched first, so a
// name present in both lists stands for itself. An empty result means that no row declares the
// fault.
std::string declaringProfile(const std::string &fault)
{
    for (const halsim::FaultProfile &p : halsim::faultProfiles())
        if (p.name == fault) return fault;
    for (const halsim::UniverseFault &u : halsim::faultUniverse())
        if (u.name == fault) return u.profile;
    return "";
}

// One fault that the test must catch is enough to make the whole combination faulty for it,
// whatever the other faults are. With no faults the loop does not run and the board counts as
// good.
bool faultyFor(const std::string &test, const std::vector<std::string> &faults)
{
    for (const std::string &f : faults) {
        std::vector<std::string> tests = mustFailUnder(declaringProfile(f));
        if (std::find(tests.begin(), tests.end(), test) != tests.end()) return true;
    }
    return false;
}

// Collects the faults for which declaringProfile finds no row, keeping their order. The reports
// name them when they cannot say what the test ought to do.
std::vector<std::string> undeclaredFaults(const std::vector<std::string> &faults)
{
    std::vector<std::string> out;
    for (const std::string &f : faults)
        if (declaringProfile(f).empty()) out.push_back(f);
    return out;
}

// The boards whose verdict contradicts what the faults call for: passes when the test must fail,
// fails otherwise. Skipped boards match neither. The list is empty when the report is not judged,
// so callers must check judged() before reading empty as "none wrong". The pointers refer into
// boards and last only while that vector is unchanged.
std::vector<const BoardObservation *> MarginsReport::wrong() const
{
    std::vector<const BoardObservation *> out;
    if (!judged()) return out;
    for (const BoardObservation &b : boards)
        if (b.verdict == (faulty ? Verdict::Pass : Verdict::Fail)) out.push_back(&b);
    return out;
}

// Flattens a test record to what the statistics need: one LimitObservation per limit of each
// measurement. A record without a board leaves the seed and the faults empty.
BoardObservation observe(const Record &record)
{
    BoardObservation b;
    if (record.board) {
        b.seed = std::to_string(record.board->seed);
        b.faults = joined(record.board->faults);
    }
    b.verdict = record.result.verdict;
    b.replay = record.replay;
    for (const Measurement &m : record.measurements) {
        // The operators come from the declared limits and the results from the measurement, paired
        // by position. Without a report, or past the end of the declared list, ops stays empty,
        // and summarise then shows no bounds if that observation is the first of its group.
        std::vector<const zavlimits::Limit *> declared =
            record.report ? record.report->limitsOf(m.output) : std::vector<const zavlimits::Limit *>{};
        for (size_t l = 0; l < m.limits.size(); l++) {
            const LimitResult &r = m.limits[l];
            LimitObservation o{m.output, r.text};
            // The comma makes both assignments depend on the condition, so a measurement without a
            // unit keeps the default scale.
            if (m.unit) o.unit = m.unit->unit, o.scale = m.unit->scale;
            o.onOutput = r.onOutput;
            o.held = r.held;
            o.measured = r.outcome.measured;
            if (l < declared.size())
                for (const zavlimits::Check &c : declared[l]->checks) o.ops.push_back(zavlimits::opText(c.op));
            o.bounds = r.outcome.bounds;
            o.margins = r.outcome.margins;
            b.limits.push_back(std::move(o));
        }
    }
    return b;
}

// Derives the verdict counts and the per-limit statistics from report.boards, which must be filled
// first. It resets what it fills, so calling it again on the same report does not count twice.
// runMargins and storedMargins both end here, so simulated and stored results get the same
// arithmetic.
void summarise(MarginsReport &report)
{
    report.pass = report.fail = report.skipped = 0;
    for (const BoardObservation &b : report.boards) {
        report.pass += b.verdict == Verdict::Pass;
        report.fail += b.verdict == Verdict::Fail;
        report.skipped += b.verdict == Verdict::Skipped;
    }
    std::map<std::pair<std::string, std::string>, std::vector<const LimitObservation *>> groups;
    // The map sorts its keys, so the order in which limits first appear is kept apart. The report
    // then lists them as the tests stated them, not alphabetically.
    std::vector<std::pair<std::string, std::string>> order;
    for (const BoardObservation &b : report.boards) {
        // A skipped board counts as a verdict but adds nothing to the limits' statistics.
        if (b.verdict == Verdict::Skipped) continue;
        for (const LimitObservation &l : b.limits) {
            // Limits are grouped by output name and limit text, so a limit whose text differs
            // between boards becomes a separate row.
            auto key = std::make_pair(l.output, l.limit);
            if (!groups.count(key)) order.push_back(key);
            groups[key].push_back(&l);
        }
    }
    report.limits.clear();
    for (const auto &key : order) {
        const std::vector<const LimitObservation *> &obs = groups[key];
        // The first observation supplies the unit, the scale and the number of checks for the
        // whole group. Later ones may hold fewer bounds or margins, which is why each index is
        // tested against the size below.
        const LimitObservation &first = *obs.front();
        LimitMargins m{first.output, first.limit, first.unit, first.scale, first.onOutput};
        size_t checks = first.ops.size();
        std::vector<double> measured;
        std::vector<std::vector<double>> margins(checks), bounds(checks);
        for (const LimitObservation *o : obs) {
            m.n++;
            m.failed += o->held == Held::No;
            m.open += o->held == Held::Open;
            // A limit without a measured value still counts in n, so measured.n can be smaller
            // than m.n.
            if (o->measured) measured.push_back(*o->measured);
            for (size_t c = 0; c < checks; c++) {
                if (c < o->margins.size()) margins[c].push_back(o->margins[c]);
                if (c < o->bounds.size()) bounds[c].push_back(o->bounds[c]);
            }
        }
        m.measured = distributionOf(measured);
        for (size_t c = 0; c < checks; c++) {
            const std::vector<double> &b = bounds[c];
            // A bound is shown as a number only if it was the same on each board: 59, 59, 59 gives
            // 59, while 59, 60 gives none because the limit depends on the board. The isfinite
            // test rules out NaN and infinity, and an empty list is ruled out before b[0] is read.
            bool constant = !b.empty() && std::isfinite(b[0]) &&
                            std::all_of(b.begin(), b.end(), [&](double v) { return v == b[0]; });
            m.bounds.push_back({first.ops[c], constant ? std::optional<double>(b[0]) : std::nullopt,
                                distributionOf(margins[c]), distanceInSd(margins[c])});
        }
        report.limits.push_back(std::move(m));
    }
}

namespace {

std::string seedsText(const SeedRange &seeds)
{
    return std::to_string(seeds.first) + ".." + std::to_string(seeds.last);
}

// Names a job by everything that can change its results: the command, the seed range, the
// simulation model and the build revision. Work done under a different model or revision therefore
// carries another key. Anything new that affects the results has to enter this text too.
std::string jobKey(const std::string &command, const SeedRange &seeds)
{
    return command + " --seeds " + seedsText(seeds) + " (model " + halsim::modelVersion() + ", revision " +
           buildRevision() + ")";
}

// A weight as its shortest exact text.
std::string weightText(double w)
{
    // Seventeen significant digits tell any two doubles apart, so weights that differ in the last
    // bit give different job keys. 0.1 comes out as 0.10000000000000001.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", w);
    return text;
}

}  // namespace

// Runs the test at `index` once per seed through runItems and gathers the boards into one report.
// A false return from runItems means there is no complete set of results to report, and the caller
// gets nullopt.
std::optional<MarginsReport> runMargins(size_t index, const std::vector<InputValue> &plan, const SeedRange &seeds,
                                        const std::vector<std::string> &faults, ShardMode &mode, unsigned jobs,
                                        const std::function<void(size_t)> &progress)
{
    MarginsReport report;
    report.test = directoryTests()[index]->name;
    report.population = std::to_string(seeds.count()) + " virtual boards (seeds " + std::to_string(seeds.first) + ".." +
                        std::to_string(seeds.last) + ")";
    report.faults = faults;
    report.faulty = faultyFor(report.test, faults);
    report.undeclared = undeclaredFaults(faults);
    report.model = halsim::modelVersion();
    // More workers than boards would have nothing to do, so the report states the smaller number:
    // 8 jobs over 3 seeds reads as 3 workers.
    report.workers = static_cast<unsigned>(std::min<size_t>(jobs, seeds.count()));
    std::vector<std::string> texts;
    // Seed 0 only fills the field here: the key describes the job as a whole, and jobKey adds the
    // real seed range.
    std::string job = jobKey("margins " + runReplay(index, plan, BoardOptions{"sim", 0, faults}, false), seeds);
    if (!runItems(
            mode, job, seeds.count(), jobs,
            [&](size_t i) {
                // Item i stands for seed first + i. The item must depend on nothing but i and the
                // captured arguments, and it returns text, so its result does not rely on memory
                // shared with the report.
                Record record = runOne(index, plan, BoardOptions{"sim", seeds.first + i, faults});
                return observationJson(observe(record)).dump();
            },
            progress, &texts))
        return std::nullopt;
    for (const std::string &t : texts) report.boards.push_back(observationOf(Json::parse(t)));
    summarise(report);
    return report;
}

// Builds the same report as runMargins from results already in the store. Three queries fetch the
// results, their limits and the bounds of those limits, and two maps of keys attach each level to
// the one above. Skipped results are excluded in the SQL, so here the skipped count is zero.
MarginsReport storedMargins(ResultStore &store, const std::string &test, const std::vector<std::string> &faults,
                            const HistoryFilter &filter, const std::string &shown)
{
    HistoryFilter f = filter;
    f.test = test;
    std::vector<sql::Value> params;
    // All three queries reuse this condition and this parameter list, so the $N numbers fit each
    // of them. The conditions refer to the aliases r and t, which `join` therefore has to define.
    std::string where = " WHERE t.verdict <> 'skipped'" + filterConditions(f, params);
    const char *join = " FROM runs r JOIN results t ON t.run_id = r.id";
    sql::Connection &db = store.db();
    std::vector<std::string> wanted = faults;
    std::sort(wanted.begin(), wanted.end());

    MarginsReport report;
    report.test = test;
    report.faults = faults;
    report.faulty = faultyFor(test, faults);
    report.undeclared = undeclaredFaults(faults);
    using Key = std::pair<int64_t, int64_t>;
    std::map<Key, size_t> boardAt;
    // Ordering by start time makes the boards run from oldest to newest, with the run id and
    // ordinal settling ties.
    for (const sql::Row &row : db.query(std::string("SELECT r.id, t.ordinal, r.seed, r.faults, t.verdict, t.replay") +
                                            join + where + " ORDER BY r.started_at, r.id, t.ordinal",
                                        params)) {
        std::string fs = sql::isNull(row[3]) ? "" : sql::asText(row[3]);
        // Faults are compared here as sorted lists rather than in the SQL, so the stored order
        // does not matter but the set must match exactly: a result with faults a and b is not
        // taken for a request of a alone.
        if (sortedFaults(fs) != wanted) continue;
        BoardObservation b{sql::isNull(row[2]) ? "" : sql::asText(row[2]), fs};
        // Only "pass" needs testing, since the query left out skipped results and the remainder
        // are fails.
        b.verdict = sql::asText(row[4]) == "pass" ? Verdict::Pass : Verdict::Fail;
        b.replay = sql::asText(row[5]);
        // The index is recorded before the push, when size() is the position the board is about to
        // take. Indexes are kept instead of pointers because the vector may move its elements as
        // it grows.
        boardAt[{sql::asInt(row[0]), sql::asInt(row[1])}] = report.boards.size();
        report.boards.push_back(std::move(b));
    }
    // Limits and their bounds, keyed by result, output and limit: the board's index and the limit's.
    std::map<std::pair<Key, Key>, std::pair<size_t, size_t>> limitAt;
    for (const sql::Row &row :
         db.query(std::string("SELECT l.run_id, l.result_ordinal, l.output_ordinal, l.ordinal, o.name, o.unit, o.scale,"
                              " l.limit_text, l.on_output, l.held, l.measured") +
                      join +
                      " JOIN outputs o ON o.run_id = t.run_id AND o.result_ordinal = t.ordinal"
                      " JOIN limits l ON l.run_id = o.run_id AND l.result_ordinal = o.result_ordinal"
                      " AND l.output_ordinal = o.ordinal" +
                      where + " ORDER BY l.run_id, l.result_ordinal, l.output_ordinal, l.ordinal",
                  params)) {
        Key result{sql::asInt(row[0]), sql::asInt(row[1])};
        auto it = boardAt.find(result);
        // The SQL does not filter by faults, so limits of results dropped above arrive here too
        // and are passed over.
        if (it == boardAt.end()) continue;
        LimitObservation o{sql::asText(row[4]), sql::asText(row[7])};
        if (!sql::isNull(row[5])) o.unit = sql::asText(row[5]);
        o.scale = sql::asDouble(row[6]);
        o.onOutput = sql::asInt(row[8]) != 0;
        o.held = storedHeld(row[9]);
        if (!sql::isNull(row[10])) o.measured = sql::asDouble(row[10]);
        std::vector<LimitObservation> &limits = report.boards[it->second].limits;
        // Remembers where the limit lands, so the query for bounds can find it by run, result,
        // output and limit ordinal. As with the boards, the position is taken before the push.
        limitAt[{result, {sql::asInt(row[2]), sql::asInt(row[3])}}] = {it->second, limits.size()};
        limits.push_back(std::move(o));
    }
    for (const sql::Row &row :
         db.query(std::string("SELECT b.run_id, b.result_ordinal, b.output_ordinal, b.limit_ordinal, b.op, b.bound,"
                              " b.margin") +
                      join + " JOIN bounds b ON b.run_id = t.run_id AND b.result_ordinal = t.ordinal" + where +
                      " ORDER BY b.run_id, b.result_ordinal, b.output_ordinal, b.limit_ordinal, b.ordinal",
                  params)) {
        // The rows arrive in the order of their ordinal within a limit, so ops, bounds and margins
        // grow in step and index c means the same check in all three.
        auto it = limitAt.find({{sql::asInt(row[0]), sql::asInt(row[1])}, {sql::asInt(row[2]), sql::asInt(row[3])}});
        if (it == limitAt.end()) continue;
        LimitObservation &l = report.boards[it->second.first].limits[it->second.second];
        l.ops.push_back(sql::asText(row[4]));
        // A null bound or margin becomes NaN instead of being left out, to keep the three lists
        // the same length. summarise does not treat a NaN bound as constant.
        l.bounds.push_back(sql::isNull(row[5]) ? std::nan("") : sql::asDouble(row[5]));
        l.margins.push_back(sql::isNull(row[6]) ? std::nan("") : sql::asDouble(row[6]));
    }
    // A run can hold several of the results, so the run ids go through a set to be counted once
    // each.
    std::set<int64_t> runs;
    for (const auto &[key, at] : boardAt) runs.insert(key.first);
    report.population = std::to_string(report.boards.size()) + " stored result" +
                        (report.boards.size() == 1 ? "" : "s") + " in " + std::to_string(runs.size()) + " run" +
                        (runs.size() == 1 ? "" : "s") + " of " + printable(shown);
    summarise(report);
    return report;
}

// Prints the verdicts, the rate that matters for this board, the table of limits and the wrong
// verdicts with their replay commands. Which rate is shown depends on the faults: escapes where
// the test must fail, false fails where it must pass, and a neutral fail rate where the fault
// table says neither.
std::string marginsText(const MarginsReport &r)
{
    std::ostringstream o;
    o << "margins of " << r.test << " over " << r.population << ", " << faultsText(r.faults);
    if (!r.model.empty()) o << ", model " << r.model;
    if (r.workers) o << ", " << r.workers << " worker" << (r.workers == 1 ? "" : "s");
    o << "\n";
    if (r.faulty)
        o << "the faults must make " << r.test << " fail: a pass is an escape\n";
    else if (!r.judged())
        o << "the fault table does not say whether " << r.test << " must catch " << joined(r.undeclared, ", ")
          << ": its fails are counted, neither escapes nor false fails\n";
    o << "verdicts: " << r.pass << " pass, " << r.fail << " fail";
    if (r.skipped) o << ", " << r.skipped << " skipped";
    o << "\n";
    // Skipped boards are left out of the denominator: 90 pass, 10 fail and 5 skipped gives 10 of
    // 100.
    size_t judged = r.pass + r.fail;
    o << (r.faulty     ? rateLine("escape rate", r.pass, judged)
          : r.judged() ? rateLine("false-fail rate", r.fail, judged)
                       : rateLine("fail rate", r.fail, judged));
    if (r.limits.empty()) {
        o << "no declared limit\n";
    } else {
        std::vector<std::vector<std::string>> rows;
        for (const LimitMargins &l : r.limits) {
            std::string unit = "-";
            // The unit is shown only for a limit on the output itself. A scale other than 1 is put
            // in front, so a scale of 0.001 with unit V reads "0.001 V".
            if (l.onOutput && l.unit) unit = l.scale == 1 ? *l.unit : numberText(l.scale) + " " + *l.unit;
            bool values = l.measured.n > 0;
            std::string fails = std::to_string(l.failed) + " (" + percent(l.failed, l.n) + ")";
            if (l.open) fails += ", " + std::to_string(l.open) + " open";
            // Without one measured value the statistics have nothing behind them, so dashes take
            // their place, while the fails are still reported.
            rows.push_back({l.output, l.limit, unit, std::to_string(l.n), values ? numberText(l.measured.min) : "-",
                            values ? numberText(l.measured.median) : "-", values ? numberText(l.measured.max) : "-",
                            values ? sdText(l.measured.sd) : "-", values ? distanceText(l) : "-", fails});
        }
        o << textTable({"output", "limit", "unit", "n", "min", "median", "max", "sd", "distance to bound",
                        r.faulty || !r.judged() ? "fails" : "false fails"},
                       rows);
    }
    std::vector<const BoardObservation *> wrong = r.wrong();
    const char *what = r.faulty ? "escapes" : "false fails";
    // This branch prints nothing on purpose: wrong() is also empty for an unjudged report, and
    // going on would claim "no false fail" where nobody can tell.
    if (!r.judged()) {
    } else if (wrong.empty()) {
        o << "no " << (r.faulty ? "escape" : "false fail") << "\n";
    } else {
        o << what << " (replay):\n";
        for (size_t i = 0; i < wrong.size() && i < kListedWrong; i++) o << "  " << wrong[i]->replay << "\n";
        if (wrong.size() > kListedWrong) o << "  and " << wrong.size() - kListedWrong << " more\n";
    }
    return o.str();
}

// The same report for programs, with numbers unrounded. Statistics without samples are null rather
// than 0, so they cannot be taken for measurements, and the wrong verdicts are listed in full,
// without the text form's cut at kListedWrong.
Json marginsJson(const MarginsReport &r)
{
    Json limits = Json::array();
    for (const LimitMargins &l : r.limits) {
        Json bounds = Json::array();
        for (const BoundMargins &b : l.bounds)
            bounds.push_back({{"op", b.op},
                              {"bound", numberJson(b.bound)},
                              {"margin_min", b.margin.n ? Json(b.margin.min) : Json(nullptr)},
                              {"margin_mean", b.margin.n ? Json(b.margin.mean) : Json(nullptr)},
                              {"margin_sd", b.margin.n ? Json(b.margin.sd) : Json(nullptr)},
                              {"distance_sd", numberJson(b.distanceInSd)}});
        bool values = l.measured.n > 0;
        limits.push_back({{"output", l.output},
                          {"limit", l.limit},
                          {"unit", l.unit ? Json(*l.unit) : Json(nullptr)},
                          {"scale", l.scale},
                          {"n", l.n},
                          {"failed", l.failed},
                          {"open", l.open},
                          {"measured_n", l.measured.n},
                          {"min", values ? Json(l.measured.min) : Json(nullptr)},
                          {"median", values ? Json(l.measured.median) : Json(nullptr)},
                          {"max", values ? Json(l.measured.max) : Json(nullptr)},
                          {"mean", values ? Json(l.measured.mean) : Json(nullptr)},
                          {"sd", values ? Json(l.measured.sd) : Json(nullptr)},
                          {"bounds", bounds}});
    }
    size_t judged = r.pass + r.fail;
    // The count follows the kind of rate: passes for an escape rate, fails for the other two. It
    // has to stay in line with the "kind" chosen below.
    size_t k = r.faulty ? r.pass : r.fail;
    Json wrong = Json::array();
    for (const BoardObservation *b : r.wrong())
        wrong.push_back({{"seed", b->seed}, {"faults", b->faults}, {"replay", b->replay}});
    return Json{{"test", r.test},
                {"population", r.population},
                {"faults", r.faults},
                {"faulty", r.faulty},
                {"undeclared_faults", r.undeclared},
                {"model_version", r.model.empty() ? Json(nullptr) : Json(r.model)},
                {"workers", r.workers},
                {"verdicts", {{"pass", r.pass}, {"fail", r.fail}, {"skipped", r.skipped}}},
                {"rate",
                 {{"kind", r.faulty     ? "escape"
                           : r.judged() ? "false_fail"
                                        : "fail"},
                  {"count", k},
                  {"of", judged},
                  {"rate", judged ? static_cast<double>(k) / static_cast<double>(judged) : 0.0},
                  {"upper95", rateUpper95(k, judged)}}},
                {"limits", limits},
                {"wrong", wrong}};
}

namespace {

double totalWeight(const std::vector<MixEntry> &mix)
{
    double total = 0;
    for (const MixEntry &e : mix) total += e.weight;
    return total;
}

}  // namespace

// Reads "healthy:3,x:1" into profiles with weights. The weights are relative and need not add up
// to 1 or 100. "healthy" means a board without faults and bypasses `check`, which decides on each
// other name and supplies the reason for a refusal.
std::vector<MixEntry> parseFaultMix(std::string_view text, const FaultCheck &check)
{
    std::vector<MixEntry> mix;
    size_t start = 0;
    // <= rather than < lets an empty text, or the empty place after a trailing comma, through as
    // an item with an empty name for `check` to judge. The mix therefore holds at least one entry
    // on return, which drawProfile needs.
    while (start <= text.size()) {
        size_t comma = std::min(text.find(',', start), text.size());
        std::string_view item = text.substr(start, comma - start);
        size_t colon = item.find(':');
        MixEntry e{std::string(item.substr(0, colon))};
        if (std::string why; e.profile != "healthy" && !check(e.profile, &why))
            throw BadInput("--fault-mix: " + printable(why));
        if (colon != std::string_view::npos) {
            // strtod needs a terminated string, which a string_view does not promise, hence the
            // copy.
            std::string w(item.substr(colon + 1));
            char *end = nullptr;
            e.weight = std::strtod(w.c_str(), &end);
            // The end pointer rejects trailing text such as "2x". Writing !(weight > 0) instead of
            // weight <= 0 also rejects NaN, for which each comparison is false, and isfinite
            // rejects "inf" and overflowing values such as "1e999".
            if (w.empty() || end != w.c_str() + w.size() || !(e.weight > 0) || !std::isfinite(e.weight))
                throw BadInput("--fault-mix: the weight of " + e.profile + " must be a positive number, not \"" +
                               printable(w) + "\"");
        }
        // A repeated profile is refused because reports keep a separate column and count per
        // entry, which would split one profile's boards in two.
        for (const MixEntry &other : mix)
            if (other.profile == e.profile) throw BadInput("--fault-mix names " + e.profile + " twice");
        mix.push_back(e);
        start = comma + 1;
    }
    // Their sum divides the seeds among the profiles: it must be a number.
    if (!std::isfinite(totalWeight(mix)))
        throw BadInput("--fault-mix: the weights add up to more than a number holds; give smaller ones");
    return mix;
}

// Picks a profile from the seed and the mix alone, so the same pair gives the same profile in any
// process and at any time. runCampaign relies on this when it draws again for the report. The mix
// must not be empty.
size_t drawProfile(uint64_t seed, const std::vector<MixEntry> &mix)
{
    // The shift keeps 53 bits, as many as a double holds exactly, and the factor 2^-53 brings them
    // into 0 up to but not including 1. Multiplying by the total weight gives a point along the
    // weights laid end to end.
    double u = static_cast<double>(splitmix64(seed) >> 11) * 0x1.0p-53 * totalWeight(mix);
    for (size_t i = 0; i < mix.size(); i++) {
        // With weights 3 and 1 and a fraction of 0.8, u is 3.2: it is not below 3, drops to about
        // 0.2, and is below 1, so index 1 is drawn.
        if (u < mix[i].weight) return i;
        u -= mix[i].weight;
    }
    // Rounding in the subtractions can leave u just at or above the last weight, and the last
    // profile takes that remainder.
    return mix.size() - 1;
}

// Runs the whole plan on one virtual board per seed, each with the profile drawn for it, and keeps
// only the verdicts. As in runMargins, nullopt means runItems returned without a complete set.
std::optional<CampaignReport> runCampaign(const SeedRange &seeds, const std::vector<MixEntry> &mix, const Plan &plan,
                                          ShardMode &mode, unsigned jobs, const std::function<void(size_t)> &progress)
{
    CampaignReport report{seeds, mix, halsim::modelVersion()};
    report.workers = static_cast<unsigned>(std::min<size_t>(jobs, seeds.count()));
    report.plan = plan.path;
    for (const PlanInstance &inst : plan.instances) {
        report.tests.push_back(inst.name);
        // testOf runs parallel to tests: one holds the name shown for the instance, the other the
        // test it runs, which is the name the fault table is asked about.
        report.testOf.push_back(inst.test);
    }
    auto faultsOf = [&](size_t profile) {
        return mix[profile].profile == "healthy" ? std::vector<std::string>{}
                                                 : std::vector<std::string>{mix[profile].profile};
    };
    std::string mixText;
    // The order of the entries stays in the key along with their exact weights, because both
    // decide which profile a seed draws.
    for (const MixEntry &e : mix) mixText += (mixText.empty() ? "" : ",") + e.profile + ":" + weightText(e.weight);
    std::vector<std::string> texts;
    if (!runItems(
            mode, jobKey("campaign --plan " + planKey(plan) + " --fault-mix " + mixText, seeds), seeds.count(), jobs,
            [&](size_t i) {
                uint64_t seed = seeds.first + i;
                SuiteReport suite = runSuite(BoardOptions{"sim", seed, faultsOf(drawProfile(seed, mix))}, plan);
                std::string letters;
                for (const Record &r : suite.records) letters += verdictLetter(r.result.verdict);
                return letters;
            },
            progress, &texts))
        return std::nullopt;
    for (size_t i = 0; i < texts.size(); i++) {
        // The profile is drawn again instead of being carried in the item's text. This works only
        // while the item and this line pass the same seed and mix.
        CampaignBoard b{seeds.first + i, drawProfile(seeds.first + i, mix)};
        // Each verdict is matched to a test by its position, and later code indexes verdicts by
        // test without checking. A length that differs would shift or overrun them, so it stops
        // the campaign here.
        if (texts[i].size() != report.tests.size())
            throw std::runtime_error("seed " + std::to_string(b.seed) + ": the suite ran " +
                                     std::to_string(texts[i].size()) + " tests, not " +
                                     std::to_string(report.tests.size()));
        for (char c : texts[i])
            b.verdicts.push_back(c == 'p' ? Verdict::Pass : c == 'f' ? Verdict::Fail : Verdict::Skipped);
        report.boards.push_back(std::move(b));
    }
    return report;
}

namespace {

// A board passes unless some test failed, so skipped tests do not hold it back and a board on
// which every test was skipped still passes.
bool passesSuite(const CampaignBoard &b)
{
    return std::none_of(b.verdicts.begin(), b.verdicts.end(), [](Verdict v) { return v == Verdict::Fail; });
}

// Whether a board's suite verdict is wrong: a good board rejected, a faulty one passed.
bool wrongBoard(const CampaignReport &r, const CampaignBoard &b)
{
    bool healthy = r.mix[b.profile].profile == "healthy";
    return healthy != passesSuite(b);
}

// Whether a test's verdict on a board disagrees with the suite's fault
// table; `profile` is the one whose row stands for the board's fault
// (declaringProfile, "" where none does).
bool unexpected(const CampaignReport &r, const CampaignBoard &b, size_t t, const std::string &profile)
{
    if (r.mix[b.profile].profile == "healthy") return b.verdicts[t] == Verdict::Fail;
    if (profile.empty() || sometimesFailing(profile, r.testOf[t])) return false;
    bool mustFail = faultyFor(r.testOf[t], {profile});
    return (b.verdicts[t] == Verdict::Fail) != mustFail && b.verdicts[t] != Verdict::Skipped;
}

// A command that repeats this one board: the profile is named outright, so the replay needs
// neither the mix nor its weights. The plan path is user input and goes through shellWord for
// quoting.
std::string suiteReplay(const CampaignReport &r, const CampaignBoard &b)
{
    const std::string &profile = r.mix[b.profile].profile;
    return "zavrun suite " + (r.plan.empty() ? "" : "--plan " + shellWord(r.plan) + " ") + "--board sim --seed " +
           std::to_string(b.seed) + (profile == "healthy" ? "" : " --fault " + profile);
}

}  // namespace

// Counts good boards rejected and faulty boards passed together. A wrong verdict of a single test
// does not count unless it makes the suite's verdict wrong.
size_t campaignWrongVerdicts(const CampaignReport &report)
{
    return static_cast<size_t>(std::count_if(report.boards.begin(), report.boards.end(),
                                             [&](const CampaignBoard &b) { return wrongBoard(report, b); }));
}

// Prints the yield table, one row per test and one column per profile, followed by the boards the
// suite judged wrongly. The columns are headed P0, P1 and so on, which the list of profiles above
// the table explains.
std::string campaignText(const CampaignReport &r)
{
    std::ostringstream o;
    o << "campaign of " << r.boards.size() << " virtual boards (seeds " << r.seeds.first << ".." << r.seeds.last
      << "), model " << r.model << ", " << r.workers << " worker" << (r.workers == 1 ? "" : "s") << "\n";
    if (!r.plan.empty()) o << "plan " << printable(r.plan) << "\n";
    std::vector<size_t> boardsOf(r.mix.size(), 0);
    for (const CampaignBoard &b : r.boards) boardsOf[b.profile]++;
    o << "profiles:\n";
    for (size_t p = 0; p < r.mix.size(); p++)
        o << "  P" << p << " " << r.mix[p].profile << " (weight " << numberText(r.mix[p].weight) << "): " << boardsOf[p]
          << " boards\n";
    o << "yield: boards passing, per test and profile, of the boards that ran the test ('skipped' where its\n"
         "init asks for set-up the bench lacks); '!' marks a column where a test's verdict is not what the\n"
         "fault table declares (a healthy board failed, or a fault passed a test it must fail, or failed one it\n"
         "need not)\n";
    // `declaring` holds the fault table's row for each profile, looked up once here rather than
    // for each board and test in the loops below.
    std::vector<std::string> header = {"test", "all"}, declaring;
    for (size_t p = 0; p < r.mix.size(); p++) {
        header.push_back("P" + std::to_string(p));
        declaring.push_back(declaringProfile(r.mix[p].profile));
    }
    std::vector<std::vector<std::string>> rows;
    // Where no board ran the test, "skipped" says that there were boards in the column, and "-"
    // that the draw gave the profile none.
    auto cell = [](size_t pass, size_t ran, size_t boards, bool mark) {
        std::string text = ran ? percent(pass, ran) : boards ? "skipped" : "-";
        return text + (mark ? "!" : "");
    };
    // The loop goes one past the last test on purpose: that extra turn makes the row for the whole
    // suite, and `suite` keeps it from indexing tests or verdicts out of range.
    for (size_t t = 0; t <= r.tests.size(); t++) {
        bool suite = t == r.tests.size();
        std::vector<std::string> row = {suite ? "the whole suite" : r.tests[t]};
        size_t pass = 0, ran = 0;
        std::vector<size_t> passOf(r.mix.size(), 0), ranOf(r.mix.size(), 0);
        std::vector<bool> marks(r.mix.size(), false);
        for (const CampaignBoard &b : r.boards) {
            // A skipped test leaves its board out of both numbers, so 8 passes, 1 fail and 1 skip
            // make 8 of 9. In the suite row each board counts.
            bool counted = suite || b.verdicts[t] != Verdict::Skipped;
            bool ok = suite ? passesSuite(b) : b.verdicts[t] == Verdict::Pass;
            pass += ok;
            ran += counted;
            passOf[b.profile] += ok;
            ranOf[b.profile] += counted;
            // One contradicting board is enough to mark the column. The "all" column gets no mark,
            // since it mixes profiles with different expectations.
            if (suite ? wrongBoard(r, b) : unexpected(r, b, t, declaring[b.profile])) marks[b.profile] = true;
        }
        row.push_back(cell(pass, ran, r.boards.size(), false));
        for (size_t p = 0; p < r.mix.size(); p++) row.push_back(cell(passOf[p], ranOf[p], boardsOf[p], marks[p]));
        rows.push_back(row);
    }
    o << textTable(header, rows);
    // Pointers into r.boards, which is constant here. Healthy boards with a wrong verdict were
    // rejected and the others were shipped, so the profile alone sorts them.
    std::vector<const CampaignBoard *> rejected, shipped;
    for (const CampaignBoard &b : r.boards)
        if (wrongBoard(r, b)) (r.mix[b.profile].profile == "healthy" ? rejected : shipped).push_back(&b);
    auto list = [&](const char *what, const std::vector<const CampaignBoard *> &boards) {
        o << what << ": " << boards.size() << "\n";
        for (size_t i = 0; i < boards.size() && i < kListedWrong; i++) {
            std::vector<std::string> failed;
            for (size_t t = 0; t < r.tests.size(); t++)
                if (boards[i]->verdicts[t] == Verdict::Fail) failed.push_back(r.tests[t]);
            // Rejected boards show which tests failed them. Escapes have no failed test by
            // definition, so the parenthesis is left out.
            o << "  " << suiteReplay(r, *boards[i]) << (failed.empty() ? "" : " (fails " + joined(failed, ", ") + ")")
              << "\n";
        }
        if (boards.size() > kListedWrong) o << "  and " << boards.size() - kListedWrong << " more\n";
    };
    list("good boards rejected (false fails)", rejected);
    list("faulty boards passed (escapes)", shipped);
    return o.str();
}

// Groups the results by profile and then lists each board with its failed tests. Unlike the text
// form it gives raw counts instead of percentages, and it includes each wrong board's replay.
Json campaignJson(const CampaignReport &r)
{
    Json profiles = Json::array();
    for (size_t p = 0; p < r.mix.size(); p++) {
        size_t boards = 0, pass = 0;
        Json tests = Json::object();
        // Starts all three counts of each test at zero, so a profile that drew no boards still has
        // the full set of keys and the increments below have a number to read.
        for (size_t t = 0; t < r.tests.size(); t++) tests[r.tests[t]] = Json{{"pass", 0}, {"fail", 0}, {"skipped", 0}};
        Json wrong = Json::array();
        for (const CampaignBoard &b : r.boards) {
            if (b.profile != p) continue;
            boards++;
            pass += passesSuite(b);
            for (size_t t = 0; t < r.tests.size(); t++) {
                const char *key = b.verdicts[t] == Verdict::Pass   ? "pass"
                                  : b.verdicts[t] == Verdict::Fail ? "fail"
                                                                   : "skipped";
                tests[r.tests[t]][key] = tests[r.tests[t]][key].get<size_t>() + 1;
            }
            // The list is filed under "false_fails" for the healthy profile and "escapes" for the
            // others, so a reader must look for the key that fits the profile.
            if (wrongBoard(r, b)) wrong.push_back({{"seed", b.seed}, {"replay", suiteReplay(r, b)}});
        }
        profiles.push_back({{"profile", r.mix[p].profile},
                            {"weight", r.mix[p].weight},
                            {"boards", boards},
                            {"pass_suite", pass},
                            {"tests", tests},
                            {r.mix[p].profile == "healthy" ? "false_fails" : "escapes", wrong}});
    }
    // Names failed tests only, so from this list a skipped test cannot be told from a passed one.
    // The counts per profile keep them apart.
    Json perBoard = Json::array();
    for (const CampaignBoard &b : r.boards) {
        std::vector<std::string> failed;
        for (size_t t = 0; t < r.tests.size(); t++)
            if (b.verdicts[t] == Verdict::Fail) failed.push_back(r.tests[t]);
        perBoard.push_back({{"seed", b.seed}, {"profile", r.mix[b.profile].profile}, {"failed", failed}});
    }
    return Json{{"seeds", {{"first", r.seeds.first}, {"last", r.seeds.last}}},
                {"boards", r.boards.size()},
                {"model_version", r.model},
                {"workers", r.workers},
                {"plan", r.plan.empty() ? Json(nullptr) : Json(r.plan)},
                {"tests", r.tests},
                {"profiles", profiles},
                {"per_board", perBoard}};
}

}  // namespace zavrun
