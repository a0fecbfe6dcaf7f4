// Fault coverage over boards; see coverage.h.
#include "coverage.h"

#include "fault_coverage.h"
#include "measurements.h"
#include "workers.h"

#include "hal_sim/board_control.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace zavrun {

namespace {

// One board's plan as an item's result: the verdict letters on the first
// line, the instances' output fingerprints on the second (comma-separated),
// then one line per disagreement of a verdict with its limits.
std::string boardText(const std::vector<Record> &records, const std::string &where)
{
    // Builds three strings in one pass over the records, so the letter and the fingerprint at
    // position k both belong to record k. boardRunOf takes this text apart again, so a change to
    // the layout here needs the same change there.
    std::string letters, digests, lines;
    for (const Record &r : records) {
        letters += verdictLetter(r.result.verdict);
        std::string outputs;
        // Each value is closed with a semicolon before hashing, so neighbouring values cannot run
        // together: 1 and 23 give "1;23;" while 12 and 3 give "12;3;".
        for (const NamedValue &o : r.result.outputs) outputs += valueJson(o.value).dump() + ";";
        digests += (digests.empty() ? "" : ",") + fingerprint(outputs);
        // The line break goes in front of each disagreement, so a board without one ends right
        // after its fingerprints and boardRunOf reads no empty third line.
        if (std::string d = disagreement(r.result, r.measurements); !d.empty()) lines += "\n" + where + ": " + d;
    }
    return letters + "\n" + digests + lines;
}

// The parsed form of boardText's result. letters[k] and digests[k] describe instance k of the
// plan, which boardRunOf makes sure of before it returns one.
struct BoardRun {
    std::string letters;
    std::vector<std::string> digests;
    std::vector<std::string> disagreements;
};

// The inverse of boardText. The text may have passed through a worker process or the store, so its
// two counts are held against the plan's instances before a caller may index by them.
BoardRun boardRunOf(const std::string &text, size_t instances, const std::string &where)
{
    BoardRun run;
    std::istringstream in(text);
    std::string digests, line;
    std::getline(in, run.letters);
    std::getline(in, digests);
    while (std::getline(in, line)) run.disagreements.push_back(line);
    // Steps over 16 characters of fingerprint and one comma at a time, so fingerprint has to
    // return exactly 16 characters. Three of them take 50 characters: the pieces start at 0, 17
    // and 34, and 51 ends the loop.
    for (size_t at = 0; at < digests.size(); at += 17) run.digests.push_back(digests.substr(at, 16));
    // runBoardMatrix indexes letters and digests by instance without any further check, so a text
    // with too few or too many entries has to stop here.
    if (run.letters.size() != instances || run.digests.size() != instances)
        throw std::runtime_error(where + ": the plan ran " + std::to_string(run.letters.size()) + " instances, not " +
                                 std::to_string(instances));
    return run;
}

}  // namespace

// Starts from the default plan and lets loadPlan fill it from the file only when a path is given.
// The null test comes first in the condition, so a missing path is never dereferenced.
Plan planNamed(const std::string *path)
{
    Plan plan = defaultPlan();
    std::string error;
    if (path && !loadPlan(*path, &plan, &error)) throw BadInput(error);
    return plan;
}

// Works in two stages: every board of every column runs as a numbered item that yields a text,
// then the texts are folded into cells column by column. The second stage needs all the items, so
// a run that does not deliver them returns nullopt and leaves no partial matrix.
std::optional<BoardMatrix> runBoardMatrix(const Plan &plan, const std::vector<std::string> &faults,
                                          const SeedRange &seeds, const std::string &job, ShardMode &mode,
                                          unsigned jobs)
{
    std::vector<std::string> instances;
    for (const PlanInstance &i : plan.instances) instances.push_back(i.name);
    // The healthy board is column 0, and the code below depends on that: its results are the
    // reference for every other column, and callers find fault i in column i + 1.
    std::vector<std::string> columns{"healthy"};
    columns.insert(columns.end(), faults.begin(), faults.end());
    size_t boards = seeds.count();
    // The names are hashed as one list, which keeps the key short however many faults there are
    // and still tells two lists of the same length apart. The order of the faults counts too,
    // since it decides which item is which board.
    std::string faultNames;
    for (const std::string &f : faults) faultNames += f + ",";
    std::string key = job + " --plan " + planKey(plan) + " under healthy and " + std::to_string(faults.size()) +
                      " faults " + fingerprint(faultNames) + ", seeds " + std::to_string(seeds.first) + ".." +
                      std::to_string(seeds.last) + " (model " + halsim::modelVersion() + ", revision " +
                      buildRevision() + ")";
    // Item i is column i / boards on seed first + i % boards: the faults'
    // boards follow one another, each column's in seed order.
    std::vector<std::string> texts;
    if (!runItems(
            mode, key, columns.size() * boards, jobs,
            [&](size_t i) {
                // With 3 boards per column and seeds from 10, item 7 is column 7 / 3 = 2 on seed
                // 10 + 7 % 3 = 11. The folding loop below undoes this with c * boards + b, so the
                // two must change together.
                size_t c = i / boards;
                // "healthy" is a column title and not a fault, so column 0 passes an empty fault
                // list where the others pass their own name.
                BoardOptions options{"sim", seeds.first + i % boards,
                                     c == 0 ? std::vector<std::string>{} : std::vector<std::string>{columns[c]}};
                return boardText(runSuite(options, plan).records,
                                 columns[c] + " on seed " + std::to_string(options.seed));
            },
            boardProgress(columns.size() * boards), &texts))
        return std::nullopt;

    // The worker count recorded is capped at the number of items, as more workers than boards
    // would have nothing to run.
    BoardMatrix m{seeds, halsim::modelVersion(),
                  static_cast<unsigned>(std::min(jobs, static_cast<unsigned>(columns.size() * boards))), instances};
    // Both lists are indexed by board and are filled while column 0 is folded. The later columns
    // read entry b as their twin on the same seed, so column 0 has to come first.
    std::vector<BoardRun> healthy;
    std::vector<bool> healthyFailed;
    for (size_t c = 0; c < columns.size(); c++) {
        FaultColumn col{columns[c], std::vector<CoverageCell>(instances.size())};
        for (size_t b = 0; b < boards; b++) {
            BoardRun r = boardRunOf(texts[c * boards + b], instances.size(),
                                    columns[c] + " on seed " + std::to_string(seeds.first + b));
            bool failed = false;
            for (size_t k = 0; k < instances.size(); k++) {
                CoverageCell &cell = col.cells[k];
                // The comma keeps both actions under the one condition: the cell counts the
                // failure, and the whole board is marked as failed for the column's totals.
                if (r.letters[k] == 'f') cell.fails++, failed = true;
                if (r.letters[k] == 's') cell.skips++;
                // Only a passing instance can count as moved; one that fails is already in fails.
                // The fingerprints compared come from the same seed, so differences between boards
                // do not show up as an effect of the fault.
                if (c > 0 && r.letters[k] == 'p' && r.digests[k] != healthy[b].digests[k]) cell.moved++;
            }
            // Adds 0 or 1 per board, so a board on which five instances fail still counts once.
            col.planFails += failed;
            // On the healthy column every failed board counts, so there this equals planFails.
            // Testing c == 0 first also keeps healthyFailed[b] from being read before column 0 has
            // written it.
            col.failsPastHealthy += failed && (c == 0 || !healthyFailed[b]);
            col.disagreements.insert(col.disagreements.end(), r.disagreements.begin(), r.disagreements.end());
            if (c == 0) {
                // Moving the run away has to come after its disagreements are copied into the
                // column, because the move takes them along.
                healthy.push_back(std::move(r));
                healthyFailed.push_back(failed);
            }
        }
        m.columns.push_back(std::move(col));
    }
    return m;
}

namespace {

// The cell's text: pass, FAIL or skip where every board agrees, else the
// failures of the boards ("7/20").
std::string cellText(const CoverageCell &cell, size_t boards)
{
    // The skip test has to come first: a cell skipped on every board has no failures either and
    // would otherwise read "pass".
    if (cell.skips == boards) return "skip";
    if (cell.fails == 0) return "pass";
    if (cell.fails == boards) return "FAIL";
    return std::to_string(cell.fails) + "/" + std::to_string(boards);
}

// The mismatch of one cell, or "" where it agrees with the table.
std::string cellMismatch(const std::string &profile, const std::string &test, const CoverageCell &cell, size_t boards)
{
    // The rate is set only for a test that the table lets fail on some of a profile's boards. The
    // healthy column has neither a rate nor declared failures, so there any failure at all is a
    // mismatch.
    std::optional<double> sometimes = profile == "healthy" ? std::nullopt : sometimesFailing(profile, test);
    bool mustFail = profile != "healthy" && contains(mustFailUnder(profile), test);
    std::string of = std::to_string(boards) + " board" + (boards == 1 ? "" : "s");
    // A skipped test cannot show the failure it is declared for, so this holds even for one
    // declared to fail sometimes. Being first, it also leaves the next check with boards that
    // either passed or failed.
    if (mustFail && cell.skips > 0)
        return profile + ": " + test + " is declared to fail but was skipped (init returned 0) on " +
               std::to_string(cell.skips) + " of " + of;
    // With 20 boards and 18 failures this reports "passed on 2 of 20 boards". A test with a
    // sometimes rate is let through whatever its count.
    if (mustFail && !sometimes && cell.fails < boards)
        return profile + ": " + test + " passed on " + std::to_string(boards - cell.fails) + " of " + of +
               "; the profile declares it must fail";
    if (!mustFail && !sometimes && cell.fails > 0)
        return profile + ": " + test + " failed on " + std::to_string(cell.fails) + " of " + of + "; " +
               (profile == "healthy" ? "the healthy board must pass every test" : "the profile does not declare it");
    return "";
}

}  // namespace

// Runs the default plan under every known fault, then holds the matrix and the fault table against
// each other in both directions: cells the table does not explain, and table entries or tests that
// have no counterpart.
std::optional<ProfileCoverage> runProfileCoverage(const SeedRange &seeds, ShardMode &mode, unsigned jobs)
{
    Plan plan = defaultPlan();
    std::vector<std::string> tests;
    // The fault table is keyed by test name, so the tests are collected beside the matrix's
    // instance names. Both lists follow the plan's order, so index k means the same instance in
    // each.
    for (const PlanInstance &i : plan.instances) tests.push_back(i.test);
    std::optional<BoardMatrix> matrix = runBoardMatrix(plan, knownFaults(), seeds, "coverage", mode, jobs);
    if (!matrix) return std::nullopt;

    ProfileCoverage report{std::move(*matrix)};
    size_t boards = seeds.count();
    for (const FaultColumn &col : report.matrix.columns) {
        std::vector<std::string> notBuilt;
        if (col.name != "healthy")
            for (const std::string &t : mustFailUnder(col.name))
                if (!contains(tests, t)) notBuilt.push_back(t);
        // Every column gets an entry, an empty one for the healthy board too, because
        // profileCoverageText looks this list up by column number.
        report.notBuilt.push_back(notBuilt);
        for (size_t k = 0; k < tests.size(); k++)
            if (std::string m = cellMismatch(col.name, tests[k], col.cells[k], boards); !m.empty())
                report.mismatches.push_back(m);
        report.mismatches.insert(report.mismatches.end(), col.disagreements.begin(), col.disagreements.end());
    }
    // The columns come from knownFaults, so a table row for any other profile would never be run
    // or judged above. It is reported here instead of passing unnoticed.
    for (const MustFail &row : mustFailTable())
        if (!contains(knownFaults(), row.profile))
            report.mismatches.push_back(std::string("the table names ") + row.profile +
                                        ", a profile the board does not know");
    for (const std::string &t : tests) {
        if (caughtByAProfile(t)) continue;
        std::string reason = notCatchableReason(t);
        // Every test that no profile catches is listed with its reason, but only one without a
        // written reason is also a mismatch.
        report.uncaught.emplace_back(t, reason);
        if (reason.empty())
            report.mismatches.push_back(t + ": no profile fails it and no reason is written why none can");
    }
    return report;
}

std::string profileCoverageText(const ProfileCoverage &report)
{
    const BoardMatrix &m = report.matrix;
    size_t boards = m.seeds.count();
    std::ostringstream o;
    o << "fault coverage on the virtual board \"sim\", ";
    if (boards == 1)
        o << "seed " << m.seeds.first;
    else
        o << boards << " boards per profile (seeds " << m.seeds.first << ".." << m.seeds.last << ")";
    o << ", model " << m.model << "\ncells: pass, FAIL, skip";
    if (boards > 1) o << ", or the failures of the boards where they differ (7/" << boards << ")";
    o << "; '!' marks a cell the column does not declare\n";
    // One buffer serves all the padded cells and the rate text further down; each use is appended
    // to the stream or string before the next overwrites it.
    char cell[64];
    std::snprintf(cell, sizeof cell, "%-24s", "test");
    o << cell;
    for (size_t c = 0; c < m.columns.size(); c++) {
        // The columns are headed P0, P1 and so on to keep the table narrow; the list of profiles
        // below the table gives the name behind each number.
        std::snprintf(cell, sizeof cell, " %-6s", ("P" + std::to_string(c)).c_str());
        o << cell;
    }
    o << "\n";
    for (size_t k = 0; k < m.instances.size(); k++) {
        std::snprintf(cell, sizeof cell, "%-24s", m.instances[k].c_str());
        o << cell;
        for (const FaultColumn &col : m.columns) {
            std::string text = cellText(col.cells[k], boards);
            if (!cellMismatch(col.name, m.instances[k], col.cells[k], boards).empty()) text += "!";
            std::snprintf(cell, sizeof cell, " %-6s", text.c_str());
            o << cell;
        }
        o << "\n";
    }
    o << "profiles:\n";
    for (size_t c = 0; c < m.columns.size(); c++) {
        const FaultColumn &col = m.columns[c];
        std::string declared;
        if (col.name != "healthy")
            for (const std::string &t : mustFailUnder(col.name)) {
                // A declared test that this build lacks has no cell to read a count from, so it is
                // left out here and named at the end of the line.
                if (contains(report.notBuilt[c], t)) continue;
                declared += (declared.empty() ? "" : ", ") + t;
                if (std::optional<double> rate = sometimesFailing(col.name, t)) {
                    auto k =
                        static_cast<size_t>(std::find(m.instances.begin(), m.instances.end(), t) - m.instances.begin());
                    // The rate is a fraction and is printed as a percentage with three significant
                    // digits, 0.0512 as "5.12%", next to what this run counted.
                    std::snprintf(cell, sizeof cell, " (sometimes: %.3g%% measured, here %zu of %zu)", 100 * *rate,
                                  col.cells[k].fails, boards);
                    declared += cell;
                }
            }
        o << "  P" << c << " " << col.name << ": must fail " << (declared.empty() ? "nothing" : declared);
        if (!report.notBuilt[c].empty()) {
            std::string missing;
            for (const auto &t : report.notBuilt[c]) missing += (missing.empty() ? "" : ", ") + t;
            o << " (also declares " << missing << ", not in this build)";
        }
        o << "\n";
    }
    if (report.uncaught.empty()) {
        o << "every board test is caught by a profile\n";
    } else {
        o << "not caught by any profile:\n";
        for (const auto &[test, reason] : report.uncaught)
            o << "  " << test << ": " << (reason.empty() ? "no reason written" : reason) << "\n";
    }
    if (report.mismatches.empty()) {
        o << "no mismatch\n";
    } else {
        o << report.mismatches.size() << " mismatch" << (report.mismatches.size() == 1 ? "" : "es") << ":\n";
        for (const auto &mm : report.mismatches) o << "  " << mm << "\n";
    }
    return o.str();
}

// These names are written to the JSON and shown in the HTML page. The switch has no default, so a
// compiler can warn when a new class is not handled; the last return serves only values outside
// the enumeration.
const char *faultClassName(FaultClass c)
{
    switch (c) {
        case FaultClass::Caught: return "caught";
        case FaultClass::NotObservable: return "not_observable";
        case FaultClass::NotReached: return "not_reached";
        case FaultClass::LimitTooLoose: return "limit_too_loose";
        case FaultClass::SomeBoards: return "some_boards";
    }
    return "";
}

const char *faultClassText(FaultClass c)
{
    switch (c) {
        case FaultClass::Caught: return "caught";
        case FaultClass::NotObservable: return "not observable by any test's algorithm at any valid input";
        case FaultClass::NotReached: return "observable, but no instance in the plan reaches it";
        case FaultClass::LimitTooLoose: return "observable, but the verdict's limit is too loose";
        case FaultClass::SomeBoards: return "caught only on some boards";
    }
    return "";
}

// A fraction from 0 to 1, not a percentage. An empty universe gives 0 instead of a division by
// zero.
double UniverseCoverage::faultCoverage() const
{
    return faults.empty() ? 0 : static_cast<double>(caught) / static_cast<double>(faults.size());
}

// The subtraction cannot wrap, since notObservable counts faults out of the same list. With 200
// faults, 20 of them not observable and 171 caught, this gives 171 / 180 = 0.95 where
// faultCoverage gives 0.855.
double UniverseCoverage::testCoverage() const
{
    size_t observable = faults.size() - notObservable;
    return observable == 0 ? 0 : static_cast<double>(caught) / static_cast<double>(observable);
}

namespace {

// Gives one decimal, so 1 of 8 is "12.5%", and 0 of 0 reads "0.0%" instead of dividing by zero.
std::string shareText(size_t k, size_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", n ? 100.0 * static_cast<double>(k) / static_cast<double>(n) : 0.0);
    return text;
}

}  // namespace

// What the measurement says of a fault the plan does not catch on every
// board it must: the class and what was seen. A fault the table calls
// unobservable is one only while it fails no board whose healthy twin
// passes; once it does, the measurement classes it.
void classifyUniverseFault(UniverseFaultResult &f, const FaultColumn &col, const std::vector<std::string> &instances,
                           size_t boards)
{
    std::string written = unobservableReason(f.name);
    // The share is compared without rounding: with 20 boards the bound is 19.8, so all 20 must
    // fail. This comes before the look at the table so that a fault written down as unobservable
    // can still turn out caught, which runUniverseCoverage then reports.
    if (static_cast<double>(f.failed) >= kCaughtShare * static_cast<double>(boards)) {
        f.cls = FaultClass::Caught;
        return;
    }
    // Looks at failsPastHealthy and not at f.failed: if a fault fails two boards whose healthy
    // twins fail as well, the fault has shown nothing and the written reason stands.
    if (!written.empty() && col.failsPastHealthy == 0) {
        f.cls = FaultClass::NotObservable;
        f.reason = written;
        return;
    }
    if (f.failed > 0) {
        f.cls = FaultClass::SomeBoards;
        f.reason = "the plan failed on " + std::to_string(f.failed) + " of " + std::to_string(boards) + " boards (" +
                   shareText(f.failed, boards) + ")";
        return;
    }
    // No board failed if control gets here, so every moved count comes from verdicts that held.
    // The number in brackets after an instance is on how many boards its outputs differed.
    std::string moved;
    for (size_t k = 0; k < instances.size(); k++)
        if (col.cells[k].moved > 0)
            moved += (moved.empty() ? "" : ", ") + instances[k] + " (" + std::to_string(col.cells[k].moved) + ")";
    if (!moved.empty()) {
        f.cls = FaultClass::LimitTooLoose;
        f.reason = "outputs moved, every verdict held: " + moved;
    } else {
        f.cls = FaultClass::NotReached;
        f.reason = "no instance's outputs moved on any board";
    }
}

std::optional<UniverseCoverage> runUniverseCoverage(const Plan &plan, const std::vector<NamedFault> &universe,
                                                    const SeedRange &seeds, ShardMode &mode, unsigned jobs)
{
    std::vector<std::string> names;
    for (const NamedFault &f : universe) names.push_back(f.name);
    std::optional<BoardMatrix> matrix = runBoardMatrix(plan, names, seeds, "coverage --universe", mode, jobs);
    if (!matrix) return std::nullopt;
    UniverseCoverage report{plan.name, plan.path, std::move(*matrix)};
    size_t boards = seeds.count();
    for (size_t i = 0; i < universe.size(); i++) {
        // Column 0 is the healthy board, so fault i of the universe sits one further on.
        const FaultColumn &col = report.matrix.columns[i + 1];
        UniverseFaultResult f{universe[i].name, universe[i].description, col.planFails};
        classifyUniverseFault(f, col, report.matrix.instances, boards);
        // Classification lets the measurement overrule the table, so the conflict is recorded
        // separately here. A listed fault reaches SomeBoards only with failsPastHealthy above 0,
        // so the message never reports zero boards.
        const bool inTable = !unobservableReason(f.name).empty();
        if (inTable && f.cls == FaultClass::Caught)
            report.mismatches.push_back(f.name + ": the plan catches it, yet the table says no test can observe it");
        else if (inTable && f.cls == FaultClass::SomeBoards)
            report.mismatches.push_back(f.name + ": the plan failed on " + std::to_string(col.failsPastHealthy) +
                                        " boards whose healthy twin passed, yet the table says no test can observe it");
        // The totals have to be taken before the result is moved into the report two lines on.
        report.caught += f.cls == FaultClass::Caught;
        report.notObservable += f.cls == FaultClass::NotObservable;
        report.faults.push_back(std::move(f));
    }
    for (const FaultColumn &col : report.matrix.columns)
        report.mismatches.insert(report.mismatches.end(), col.disagreements.begin(), col.disagreements.end());
    return report;
}

std::string universeCoverageText(const UniverseCoverage &r)
{
    const BoardMatrix &m = r.matrix;
    size_t boards = m.seeds.count(), n = r.faults.size();
    std::ostringstream o;
    o << "coverage of plan " << r.plan << (r.planPath.empty() ? "" : " (" + r.planPath + ")") << ", "
      << m.instances.size() << " instances, over the fault universe: " << n << " faults x " << boards
      << " virtual boards (seeds " << m.seeds.first << ".." << m.seeds.last << "), model " << m.model << "\n";
    o << "a fault counts as caught when the plan fails on at least " << 100 * kCaughtShare << "% of its boards\n";
    o << "fault coverage: " << r.caught << " of " << n << " = " << shareText(r.caught, n) << "\n";
    o << "test coverage: " << r.caught << " of " << n - r.notObservable << " = "
      << shareText(r.caught, n - r.notObservable) << " (" << r.notObservable
      << " faults no test can observe left out)\n";
    const FaultColumn &healthy = m.columns.front();
    o << "healthy boards: the plan failed on " << healthy.planFails << " of " << boards << "\n";
    // Caught is left out on purpose, as this part lists only the escapes. Going through the faults
    // once per class groups them while keeping the universe's order inside each group.
    for (FaultClass c :
         {FaultClass::SomeBoards, FaultClass::LimitTooLoose, FaultClass::NotReached, FaultClass::NotObservable}) {
        size_t count =
            std::count_if(r.faults.begin(), r.faults.end(), [c](const UniverseFaultResult &f) { return f.cls == c; });
        if (count == 0) continue;
        o << "escapes, " << faultClassText(c) << " (" << count << "):\n";
        for (const UniverseFaultResult &f : r.faults)
            if (f.cls == c)
                o << "  " << f.name << ": " << shareText(f.failed, boards) << " of boards failed; " << f.reason << "\n";
    }
    if (r.mismatches.empty()) {
        o << "no mismatch\n";
    } else {
        o << r.mismatches.size() << " mismatch" << (r.mismatches.size() == 1 ? "" : "es") << ":\n";
        for (const std::string &mm : r.mismatches) o << "  " << mm << "\n";
    }
    return o.str();
}

Json universeCoverageJson(const UniverseCoverage &r)
{
    const BoardMatrix &m = r.matrix;
    size_t n = r.faults.size();
    Json j;
    j["plan"] = r.plan;
    j["plan_path"] = r.planPath.empty() ? Json(nullptr) : Json(r.planPath);
    j["seeds"] = {{"first", m.seeds.first}, {"last", m.seeds.last}};
    j["boards_per_fault"] = m.seeds.count();
    j["model_version"] = m.model;
    j["workers"] = m.workers;
    j["caught_share"] = kCaughtShare;
    j["universe"] = n;
    j["caught"] = r.caught;
    j["not_observable"] = r.notObservable;
    // The coverages and the caught share are fractions in the JSON, whereas the text and the page
    // print percentages.
    j["fault_coverage"] = r.faultCoverage();
    j["test_coverage"] = r.testCoverage();
    j["instances"] = m.instances;
    // Writes the cells in the order of "instances", which is what lets a reader match a cell to
    // its instance, as the cells carry no name.
    auto cells = [&](const FaultColumn &col) {
        Json list = Json::array();
        for (const CoverageCell &c : col.cells)
            list.push_back({{"failed", c.fails}, {"skipped", c.skips}, {"moved", c.moved}});
        return list;
    };
    j["healthy"] = {{"failed", m.columns.front().planFails}, {"cells", cells(m.columns.front())}};
    Json faults = Json::array();
    for (size_t i = 0; i < n; i++) {
        const UniverseFaultResult &f = r.faults[i];
        faults.push_back({{"name", f.name},
                          {"description", f.description},
                          {"failed", f.failed},
                          {"class", faultClassName(f.cls)},
                          {"reason", f.reason.empty() ? Json(nullptr) : Json(f.reason)},
                          {"cells", cells(m.columns[i + 1])}});
    }
    j["faults"] = std::move(faults);
    j["mismatches"] = r.mismatches;
    return j;
}

std::string universeCoverageHtml(const UniverseCoverage &r)
{
    const BoardMatrix &m = r.matrix;
    size_t boards = m.seeds.count();
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>coverage of plan "
      << escapeMarkup(r.plan) << "</title>\n<style>body{font-family:sans-serif;font-size:13px}"
      << "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:1px 3px;text-align:center}"
      << "th.i{writing-mode:vertical-rl;transform:rotate(180deg);font-weight:normal}td.n{text-align:left}"
      << "</style></head><body>\n<h1>Coverage of plan " << escapeMarkup(r.plan) << "</h1>\n<p>" << r.faults.size()
      << " faults x " << boards << " virtual boards (seeds " << m.seeds.first << ".." << m.seeds.last << "), model "
      << escapeMarkup(m.model) << ". Fault coverage " << shareText(r.caught, r.faults.size()) << ", test coverage "
      << shareText(r.caught, r.faults.size() - r.notObservable) << ". Each cell: the share of boards on which "
      << "the instance failed, darker red for more.</p>\n<table><tr><th>fault</th><th>plan failed</th>"
      << "<th>class</th>";
    for (const std::string &i : m.instances) o << "<th class=\"i\">" << escapeMarkup(i) << "</th>";
    o << "</tr>\n";
    // One row of the table, used for the healthy board and for each fault. Names and descriptions
    // go through escapeMarkup because they land both in element text and inside a quoted title
    // attribute.
    auto row = [&](const std::string &name, const std::string &title, size_t failed, const std::string &cls,
                   const FaultColumn &col) {
        o << "<tr><td class=\"n\" title=\"" << escapeMarkup(title) << "\">" << escapeMarkup(name) << "</td><td>"
          << shareText(failed, boards) << "</td><td>" << escapeMarkup(cls) << "</td>";
        for (size_t k = 0; k < col.cells.size(); k++) {
            const CoverageCell &c = col.cells[k];
            // Scales green and blue from 255 (white) with no failure down to 55 when every board
            // failed; 10 of 20 gives 155. Stopping at 55 keeps the figure in the cell readable.
            int light = 255 - static_cast<int>(200.0 * static_cast<double>(c.fails) / static_cast<double>(boards));
            // The percentage is cut to a whole number, 7 of 20 as 35. A cell without failures
            // stays blank, so a printed 0 means there were some, but under one percent.
            o << "<td style=\"background:rgb(255," << light << "," << light << ")\" title=\""
              << escapeMarkup(m.instances[k]) << ": failed " << c.fails << ", moved " << c.moved << " of " << boards
              << "\">" << (c.fails ? std::to_string(100 * c.fails / boards) : "") << "</td>";
        }
        o << "</tr>\n";
    };
    row("healthy", "the board without faults", m.columns.front().planFails, "-", m.columns.front());
    for (size_t i = 0; i < r.faults.size(); i++) {
        const UniverseFaultResult &f = r.faults[i];
        row(f.name, f.description + (f.reason.empty() ? "" : "; " + f.reason), f.failed, faultClassName(f.cls),
            m.columns[i + 1]);
    }
    o << "</table>\n</body></html>\n";
    return o.str();
}

}  // namespace zavrun
