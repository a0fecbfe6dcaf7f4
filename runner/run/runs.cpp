// Runs on the virtual board: one test, the suite, fault coverage; see runs.h.
#include "runs.h"

#include "fault_coverage.h"
#include "hal_sim/board_control.h"
#include "zavKit.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace zavrun {

namespace {

// Powers a fresh board; a refusal (an unknown fault) is bad input. The
// identification texts are read while the flasher is still off.
BoardContext powerOn(const BoardOptions &options)
{
    std::string error;
    if (!halsim::powerOn(options.seed, options.faults, &error)) throw BadInput(error);
    return BoardContext{options.board,          options.seed,         options.faults,
                        halsim::modelVersion(), halsim::baseIdText(), halsim::flasherIdText()};
}

// Runs the test at `index` on the board already powered, timing it on the
// board's clock. The C library's rand, which tests may draw from, starts
// from the board's seed, so a run replays.
Record runOnBoard(size_t index, const std::vector<InputValue> &plan, const BoardContext &board, OnInitZero onInitZero)
{
    std::srand(randSeedOf(board.seed));
    double before = halsim::boardTimeSeconds();
    Record record{runTest(directoryTests()[index], plan, onInitZero), board};
    record.boardSeconds = halsim::boardTimeSeconds() - before;
    measureRecord(record, index);
    return record;
}

// An input as the operator would type it after "name=".
std::string inputText(const InputValue &v)
{
    switch (v.type) {
        case ParamType::Boolean: return v.flag ? "true" : "false";
        case ParamType::String: return v.text;
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong:
            return isSigned(*v.param) ? std::to_string(static_cast<int32_t>(v.number)) : std::to_string(v.number);
        case ParamType::UnsignedIntArray: break;
    }
    return "";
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
    for (const std::string &t : declared) (contains(built, t) ? col.mustFail : col.notBuilt).push_back(t);
    col.suite = runSuite(BoardOptions{"sim", seed, faults});
    return col;
}

// The mismatch of one cell, or "" when the verdict is what was declared.
std::string mismatchOf(const CoverageColumn &col, const RunResult &r)
{
    bool mustFail = contains(col.mustFail, r.test);
    if (r.verdict == Verdict::Skipped)
        return mustFail ? col.profile + ": " + r.test + " is declared to fail but was skipped (init returned 0)" : "";
    if (mustFail && r.verdict == Verdict::Pass)
        return col.profile + ": " + r.test + " passed; the profile declares it must fail";
    if (!mustFail && r.verdict == Verdict::Fail)
        return col.profile + ": " + r.test + " failed; " +
               (col.profile == "healthy" ? "the healthy board must pass every test"
                                         : "the profile does not declare it");
    return "";
}

}  // namespace

Provenance provenanceNow(const BoardOptions &options)
{
    Provenance p;
    p.serial = options.serial;
    p.operatorName = options.operatorName;
    if (isLinkBoard(options.board)) p.link = options.board;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    p.time = text;
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0) p.host = host;
    p.revision = buildRevision();
    return p;
}

void measureRecord(Record &record, size_t index)
{
    record.report = &reportOf(index);
    record.measurements = measure(record.result, *record.report);
}

std::string boardArguments(const BoardOptions &options)
{
    std::string text = "--board " + shellWord(options.board) + " --seed " + std::to_string(options.seed);
    if (!options.faults.empty()) {
        std::string faults;
        for (const auto &f : options.faults) faults += (faults.empty() ? "" : ",") + f;
        text += " --fault " + shellWord(faults);
    }
    return text;
}

std::string runReplay(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options,
                      bool setupConfirmed)
{
    ZAV_DESCRIPTOR *d = directoryTests()[index];
    std::vector<InputValue> defaults = planInputs(d, {});
    std::string text = "zavrun run " + shellWord(d->name);
    for (size_t i = 0; i < plan.size() && i < defaults.size(); i++) {
        std::string value = inputText(plan[i]);
        if (value != inputText(defaults[i])) text += " " + shellWord(std::string(plan[i].param->name) + "=" + value);
    }
    if (drivesBoard(index)) text += " " + boardArguments(options);
    if (setupConfirmed) text += " --setup-confirmed";
    return text;
}

std::vector<std::string> knownFaults()
{
    std::vector<std::string> names;
    for (const halsim::FaultProfile &p : halsim::faultProfiles()) names.push_back(p.name);
    return names;
}

bool isLinkBoard(std::string_view board)
{
    return board.substr(0, 5) == "link:";
}

LinkAddress parseLinkAddress(std::string_view board)
{
    std::string text(board);
    size_t colon = text.rfind(':');
    LinkAddress a;
    if (isLinkBoard(board) && colon > 4) {
        a.host = text.substr(5, colon - 5);
        std::string port = text.substr(colon + 1);
        bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        a.port = digits ? std::stoi(port) : 0;
    }
    if (a.host.empty() || a.port < 1 || a.port > 65535)
        throw BadInput("board \"" + printable(text) +
                       "\": a module behind sockrelay is link:HOST:PORT, the port 1 to 65535");
    return a;
}

std::string parseBoard(std::string_view text)
{
    if (text == "sim" || isLinkBoard(text)) {
        if (text != "sim") parseLinkAddress(text);
        return std::string(text);
    }
    throw BadInput("unknown board \"" + printable(std::string(text)) +
                   "\" (sim, the virtual board, or link:HOST:PORT, a module behind sockrelay)");
}

std::string shellWord(const std::string &word)
{
    auto plain = [](unsigned char c) {
        return std::isalnum(c) || std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return word;
    bool control = std::any_of(word.begin(), word.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    if (!control) {
        std::string out = "'";
        for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    std::string out = "$'";
    char esc[8];
    for (unsigned char c : word) {
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

bool setupConfirmed(const RunResult &run)
{
    return !run.initResult && run.verdict != Verdict::Skipped;
}

Record runOne(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options, OnInitZero onInitZero)
{
    Provenance provenance = provenanceNow(options);
    Record record;
    if (!drivesBoard(index)) {
        record.result = runTest(directoryTests()[index], plan, onInitZero);
        measureRecord(record, index);
    } else {
        BoardContext board = powerOn(options);
        record = runOnBoard(index, plan, board, onInitZero);
    }
    record.provenance = provenance;
    record.replay = runReplay(index, plan, options, setupConfirmed(record.result));
    return record;
}

bool needsSetup(size_t index, std::string *reason)
{
    ZAV_DESCRIPTOR *d = directoryTests()[index];
    clearError();
    bool asks = d->initPt(d) == 0;
    const char *message = zavErrorMessage();
    *reason = message ? message : "";
    clearError();
    return asks;
}

std::string parseThrough(std::string_view name)
{
    size_t index = findTest(name);
    if (!drivesBoard(index))
        throw BadInput("--through " + std::string(name) + ": it drives no board, and the suite runs the board tests");
    return std::string(name);
}

std::string parseSerial(std::string_view text)
{
    std::string shown = "--serial \"" + printable(std::string(text)) + "\"";
    if (text.empty()) throw BadInput("--serial needs the main board's serial");
    if (text.size() > kSerialMaxBytes)
        throw BadInput(shown + " is too long: a serial has at most " + std::to_string(kSerialMaxBytes) + " characters");
    for (char c : text)
        if (c <= ' ' || c > '~')
            throw BadInput(shown + ": a serial is printable ASCII without spaces (letters, digits, - _ . / ...)");
    return std::string(text);
}

std::string parseOperator(std::string_view text)
{
    std::string shown = "--operator \"" + printable(std::string(text)) + "\"";
    if (text.empty()) throw BadInput("--operator needs the operator's name");
    if (text.size() > kOperatorMaxBytes)
        throw BadInput(shown + " is too long: at most " + std::to_string(kOperatorMaxBytes) + " bytes");
    if (invalidUtf8At(text) != std::string_view::npos) throw BadInput(shown + " is not valid UTF-8 text");
    if (printable(std::string(text)) != text) throw BadInput(shown + ": a name holds no control characters");
    return std::string(text);
}

std::vector<std::string> parseTestList(std::string_view option, std::string_view text)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string name(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        std::string shown = std::string(option) + " " + printable(std::string(text));
        if (name.empty()) throw BadInput(shown + ": an empty test name");
        size_t index;
        try {
            index = findTest(name);
        } catch (const BadInput &e) {
            throw BadInput(shown + ": " + e.what());
        }
        if (!drivesBoard(index))
            throw BadInput(shown + ": " + name + " drives no board, and the suite runs the board tests");
        if (contains(names, name)) throw BadInput(shown + ": " + name + " is named twice");
        names.push_back(name);
    }
    return names;
}

bool selected(const SuiteSelection &selection, const std::string &name)
{
    return (selection.only.empty() || contains(selection.only, name)) && !contains(selection.skip, name);
}

void checkSelection(const SuiteSelection &selection)
{
    if (!selection.through.empty() && !selected(selection, selection.through))
        throw BadInput("--through " + selection.through + ": --only or --skip leaves that test out");
    std::vector<ZAV_DESCRIPTOR *> tests = directoryTests();
    for (size_t i = 0; i < tests.size(); i++)
        if (drivesBoard(i) && selected(selection, tests[i]->name)) return;
    throw BadInput(selection.only.empty() ? "--skip leaves no test to run" : "--only and --skip leave no test to run");
}

std::string selectionArguments(const SuiteSelection &selection)
{
    std::string text;
    for (const auto &[option, names] : {std::pair{" --only ", &selection.only}, std::pair{" --skip ", &selection.skip}})
        if (!names->empty()) {
            std::string list;
            for (const std::string &name : *names) list += (list.empty() ? "" : ",") + name;
            text += option + shellWord(list);
        }
    return text;
}

SuiteReport runSuite(const BoardOptions &options, const SuiteSelection &selection, const Progress &progress)
{
    std::vector<ZAV_DESCRIPTOR *> tests = directoryTests();
    std::vector<std::pair<size_t, std::vector<InputValue>>> plans;
    for (size_t i = 0; i < tests.size(); i++) {
        if (!drivesBoard(i) || !selected(selection, tests[i]->name)) continue;
        plans.emplace_back(i, planInputs(tests[i], {}));
        if (selection.through == tests[i]->name) break;
    }

    SuiteReport suite{powerOn(options), provenanceNow(options),
                      "zavrun suite " + boardArguments(options) + selectionArguments(selection)};
    for (const auto &[index, plan] : plans) {
        if (progress) progress(suite.records.size() + 1, plans.size(), tests[index]->name, halsim::boardTimeSeconds());
        suite.records.push_back(runOnBoard(index, plan, suite.board, OnInitZero::Skip));
        Record &rec = suite.records.back();
        rec.provenance = suite.provenance;
        rec.replay = suite.replay + " --through " + shellWord(tests[index]->name);
    }
    if (!selection.through.empty()) suite.replay += " --through " + shellWord(selection.through);
    suite.boardSeconds = halsim::boardTimeSeconds();
    return suite;
}

CoverageReport runCoverage(uint64_t seed)
{
    CoverageReport report{seed};
    report.columns.push_back(coverageColumn("healthy", {}, {}, seed));
    for (const halsim::FaultProfile &p : halsim::faultProfiles())
        report.columns.push_back(coverageColumn(p.name, {p.name}, mustFailUnder(p.name), seed));
    for (const CoverageColumn &col : report.columns) {
        for (const Record &rec : col.suite.records) {
            if (std::string m = mismatchOf(col, rec.result); !m.empty()) report.mismatches.push_back(m);
            if (std::string d = disagreement(rec.result, rec.measurements); !d.empty())
                report.mismatches.push_back(col.profile + ": " + d);
        }
    }
    for (const MustFail &row : mustFailTable())
        if (!contains(knownFaults(), row.profile))
            report.mismatches.push_back(std::string("the table names ") + row.profile +
                                        ", a profile the board does not know");
    std::vector<ZAV_DESCRIPTOR *> tests = directoryTests();
    for (size_t i = 0; i < tests.size(); i++) {
        if (!drivesBoard(i) || caughtByAProfile(tests[i]->name)) continue;
        std::string reason = notCatchableReason(tests[i]->name);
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
    std::snprintf(cell, sizeof cell, "%-24s", "test");
    o << cell;
    for (size_t c = 0; c < report.columns.size(); c++) {
        std::snprintf(cell, sizeof cell, " %-6s", ("P" + std::to_string(c)).c_str());
        o << cell;
    }
    o << "\n";
    size_t rows = report.columns.empty() ? 0 : report.columns.front().suite.records.size();
    for (size_t r = 0; r < rows; r++) {
        std::snprintf(cell, sizeof cell, "%-24s", report.columns.front().suite.records[r].result.test.c_str());
        o << cell;
        for (const CoverageColumn &col : report.columns) {
            const RunResult &res = col.suite.records[r].result;
            std::string text = res.verdict == Verdict::Pass ? "pass" : res.verdict == Verdict::Fail ? "FAIL" : "skip";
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
        o << report.mismatches.size() << " mismatch" << (report.mismatches.size() == 1 ? "" : "es") << ":\n";
        for (const auto &m : report.mismatches) o << "  " << m << "\n";
    }
    return o.str();
}

}  // namespace zavrun
