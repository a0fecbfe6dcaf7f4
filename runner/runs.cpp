// Runs on the virtual board: one test, the suite, fault coverage; see runs.h.
#include "runs.h"

#include "fault_coverage.h"
#include "hal_sim/board_control.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace zavrun {

namespace {

// Powers a fresh board; a refusal (an unknown fault) is bad input.
BoardContext powerOn(const BoardOptions &options)
{
    std::string error;
    if (!halsim::powerOn(options.seed, options.faults, &error)) throw BadInput(error);
    return BoardContext{options.board, options.seed, options.faults, halsim::modelVersion()};
}

// Runs the test at `index` on the board already powered, timing it on the
// board's clock. The C library's rand, which tests may draw from, starts
// from the board's seed, so a run replays.
Record runOnBoard(size_t index, const std::vector<InputValue> &plan, const BoardContext &board, OnInitZero onInitZero)
{
    // The shift binds tighter than the xor, so the upper half of the seed is folded into the
    // lower: 0x100000002 gives 2 ^ 1 = 3. Seeds that differ in the upper half alone then still
    // start rand differently, and a seed below 2^32 is used as it is.
    std::srand(static_cast<unsigned>(board.seed ^ board.seed >> 32));
    // The board may have run earlier tests, so its clock need not start at zero here; the
    // difference is this test's share.
    double before = halsim::boardTimeSeconds();
    Record record{runTest(directoryTests()[index], plan, onInitZero), board};
    record.boardSeconds = halsim::boardTimeSeconds() - before;
    return record;
}

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A column of the matrix: the suite under `faults`, expected to fail
// exactly `declared` (those of them this build has).
CoverageColumn coverageColumn(const std::string &profile, const std::vector<std::string> &faults,
                              const std::vector<std::string> &declared, uint64_t seed)
{
    CoverageColumn col{profile};
    std::vector<std::string> built;
    for (ZAV_DESCRIPTOR *d : directoryTests()) built.push_back(d->name);
    // The conditional picks the list to append to. A declared test that this build lacks goes to
    // notBuilt, so it is shown in the legend and not counted as a mismatch.
    for (const std::string &t : declared) (contains(built, t) ? col.mustFail : col.notBuilt).push_back(t);
    // Each column powers its own board from the same seed, so the columns differ in their faults
    // alone and no state leaks from one profile to the next.
    col.suite = runSuite(BoardOptions{"sim", seed, faults});
    return col;
}

// The mismatch of one cell, or "" when the verdict is what was declared.
std::string mismatchOf(const CoverageColumn &col, const RunResult &r)
{
    bool mustFail = contains(col.mustFail, r.test);
    // A skipped test gave no verdict on the defect, so it is a mismatch where a failure was
    // declared and acceptable elsewhere.
    if (r.verdict == Verdict::Skipped)
        return mustFail ? col.profile + ": " + r.test + " is declared to fail but was skipped (init returned 0)" : "";
    if (mustFail && r.verdict == Verdict::Pass)
        return col.profile + ": " + r.test + " passed; the profile declares it must fail";
    // The healthy column declares nothing, so any failure there ends up here, with its own
    // wording.
    if (!mustFail && r.verdict == Verdict::Fail)
        return col.profile + ": " + r.test + " failed; " +
               (col.profile == "healthy" ? "the healthy board must pass every test"
                                         : "the profile does not declare it");
    return "";
}

}  // namespace

std::vector<std::string> knownFaults()
{
    std::vector<std::string> names;
    for (const halsim::FaultProfile &p : halsim::faultProfiles()) names.push_back(p.name);
    return names;
}

std::string parseBoard(std::string_view text)
{
    if (text != "sim")
        throw BadInput("unknown board \"" + std::string(text) + "\" (this build has: sim, the virtual board)");
    return std::string(text);
}

Record runOne(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options)
{
    // A test named by itself runs even when its init returns 0, while runSuite skips such a test.
    // A host-only test returns before any board is powered.
    if (!drivesBoard(index)) return Record{runTest(directoryTests()[index], plan, OnInitZero::Run)};
    BoardContext board = powerOn(options);
    return runOnBoard(index, plan, board, OnInitZero::Run);
}

SuiteReport runSuite(const BoardOptions &options)
{
    std::vector<ZAV_DESCRIPTOR *> tests = directoryTests();
    std::vector<std::pair<size_t, std::vector<InputValue>>> plans;
    // The inputs are planned for the whole suite before the board is powered, so an error in them
    // comes before the first test.
    for (size_t i = 0; i < tests.size(); i++)
        if (drivesBoard(i)) plans.emplace_back(i, planInputs(tests[i], {}));

    // The board is powered once and shared, so a test meets the state the tests before it left,
    // and the directory's order is part of the result.
    SuiteReport suite{powerOn(options)};
    for (const auto &[index, plan] : plans)
        suite.records.push_back(runOnBoard(index, plan, suite.board, OnInitZero::Skip));
    suite.boardSeconds = halsim::boardTimeSeconds();
    return suite;
}

CoverageReport runCoverage(uint64_t seed)
{
    CoverageReport report{seed};
    // The healthy board comes first and becomes P0; coverageText takes the model version and the
    // row names from this column.
    report.columns.push_back(coverageColumn("healthy", {}, {}, seed));
    for (const halsim::FaultProfile &p : halsim::faultProfiles())
        report.columns.push_back(coverageColumn(p.name, {p.name}, mustFailUnder(p.name), seed));
    // Mismatches are gathered column by column, then in the order the tests ran, so those of one
    // profile stay together.
    for (const CoverageColumn &col : report.columns)
        for (const Record &rec : col.suite.records)
            if (std::string m = mismatchOf(col, rec.result); !m.empty()) report.mismatches.push_back(m);
    // Columns are made from the board's own profiles, so a table row with a misspelt or removed
    // profile would never be run. It is reported here instead of passing unnoticed.
    for (const MustFail &row : mustFailTable())
        if (!contains(knownFaults(), row.profile))
            report.mismatches.push_back(std::string("the table names ") + row.profile +
                                        ", a profile the board does not know");
    std::vector<ZAV_DESCRIPTOR *> tests = directoryTests();
    for (size_t i = 0; i < tests.size(); i++) {
        // This asks what the table declares, not what failed in the columns above; it needs
        // nothing but the test's name.
        if (!drivesBoard(i) || caughtByAProfile(tests[i]->name)) continue;
        std::string reason = notCatchableReason(tests[i]->name);
        // The test is listed as uncaught with or without a reason. A missing reason is a mismatch
        // as well, so a new board test needs either a profile that fails it or a written
        // explanation.
        report.uncaught.push_back({tests[i]->name, reason});
        if (reason.empty())
            report.mismatches.push_back(std::string(tests[i]->name) +
                                        ": no profile fails it and no reason is written why none can");
    }
    return report;
}

std::string coverageText(const CoverageReport &report)
{
    std::ostringstream o;
    o << "fault coverage on the virtual board \"sim\", seed " << report.seed;
    if (!report.columns.empty()) o << ", model " << report.columns.front().suite.board.modelVersion;
    o << "\ncells: pass, FAIL, skip; '!' marks a verdict the column does not declare\n";
    char cell[64];
    // The width pads short names but does not cut long ones: a name over 24 characters shifts its
    // row, and snprintf cuts at 63 to fit the buffer.
    std::snprintf(cell, sizeof cell, "%-24s", "test");
    o << cell;
    for (size_t c = 0; c < report.columns.size(); c++) {
        // Columns are headed P0, P1 and so on because profile names would not fit the width; the
        // legend below the matrix maps them back.
        std::snprintf(cell, sizeof cell, " %-6s", ("P" + std::to_string(c)).c_str());
        o << cell;
    }
    o << "\n";
    // The first column supplies the row names, and the same row number is used in the others. This
    // holds because runSuite chooses its tests by the directory, whatever the faults are.
    size_t rows = report.columns.empty() ? 0 : report.columns.front().suite.records.size();
    for (size_t r = 0; r < rows; r++) {
        std::snprintf(cell, sizeof cell, "%-24s", report.columns.front().suite.records[r].result.test.c_str());
        o << cell;
        for (const CoverageColumn &col : report.columns) {
            const RunResult &res = col.suite.records[r].result;
            std::string text = res.verdict == Verdict::Pass ? "pass" : res.verdict == Verdict::Fail ? "FAIL" : "skip";
            // Marked by the same function that fills the mismatch list, so the matrix and the list
            // agree. The longest text, "FAIL!", still fits the six-character cell.
            if (!mismatchOf(col, res).empty()) text += "!";
            std::snprintf(cell, sizeof cell, " %-6s", text.c_str());
            o << cell;
        }
        o << "\n";
    }
    o << "profiles:\n";
    for (size_t c = 0; c < report.columns.size(); c++) {
        const CoverageColumn &col = report.columns[c];
        std::string declared;
        // Joined with a separator before each name but the first; an empty result is printed as
        // "nothing", as for the healthy board.
        for (const auto &t : col.mustFail) declared += (declared.empty() ? "" : ", ") + t;
        o << "  P" << c << " " << col.profile << ": must fail " << (declared.empty() ? "nothing" : declared);
        if (!col.notBuilt.empty()) {
            std::string missing;
            for (const auto &t : col.notBuilt) missing += (missing.empty() ? "" : ", ") + t;
            o << " (also declares " << missing << ", not in this build)";
        }
        o << "\n";
    }
    if (report.uncaught.empty()) {
        o << "every board test is caught by a profile\n";
    } else {
        o << "not caught by any profile:\n";
        for (const Uncaught &u : report.uncaught)
            o << "  " << u.test << ": " << (u.reason.empty() ? "no reason written" : u.reason) << "\n";
    }
    if (report.mismatches.empty()) {
        o << "no mismatch\n";
    } else {
        // The count is followed by a singular or plural ending: "1 mismatch:" but "2 mismatches:".
        o << report.mismatches.size() << " mismatch" << (report.mismatches.size() == 1 ? "" : "es") << ":\n";
        for (const auto &m : report.mismatches) o << "  " << m << "\n";
    }
    return o.str();
}

}  // namespace zavrun
