// zavrun: lists, describes and runs the tests of the directory, alone or
// as the suite on one board, and checks fault coverage on the virtual
// board. The board is the virtual board, or a module behind sockrelay
// (--board link:HOST:PORT, link_runs.h). Exit status: 0 pass, 1 fail (or a
// coverage mismatch), 2 bad input (nothing was run), 3 an internal error,
// 4 a record or report that could not be written (the run took place), 5
// the board behind the link could not be reached or broke off.
#include "args.h"
#include "coverage.h"
#include "fault_coverage.h"
#include "files.h"
#include "link_runs.h"
#include "runs.h"
#include "shards.h"
#include "store_commands.h"
#include "texttable.h"
#include "workers.h"

#include "hal_sim/board_control.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace zavrun;

// The statuses are a contract with scripts that call zavrun. When two could apply, the unwritten
// status wins: cmdRun, cmdSuite and cmdCoverage return it before they look at a verdict or a
// mismatch, and main puts it in place of whatever dispatch returned when standard output could not
// be written.
constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitInternal = 3;
constexpr int kExitUnwritten = 4;
constexpr int kExitLink = 5;

// The options are spelled out in three places that have to agree: here, in the shorter usage texts
// handed to needPositionals, and in the option sets that dispatch gives parseArgs. An option added
// here alone would not be accepted.
constexpr const char *kUsage =
    "usage:\n"
    "  zavrun list [--json] [--board B]\n"
    "  zavrun describe TEST [--json] [--board B]\n"
    "  zavrun run TEST [name=value ...] [--json] [--board B] [--seed N] [--fault NAME[,NAME...]] [--db URL]\n"
    "             [--station NAME] [--serial S] [--operator NAME] [--station-mode] [--setup-confirmed]\n"
    "  zavrun suite [--plan FILE] [--board B] [--seed N] [--fault NAME[,NAME...]] [--through INSTANCE] [--json FILE]\n"
    "               [--junit FILE] [--html FILE] [--db URL] [--station NAME] [--serial S] [--operator NAME]\n"
    "               [--station-mode] [--only I,I...] [--skip I,I...] [--rerun-failed RUN] [-v]\n"
    "  zavrun faults [--universe] [--json]\n"
    "  zavrun coverage [--seeds N|A..B] [-j JOBS] [--shard I/N | --merge] [--db URL]\n"
    "  zavrun coverage --universe [--plan FILE] [--seeds N|A..B] [-j JOBS] [--json] [--html FILE]\n"
    "                  [--shard I/N | --merge] [--db URL]\n"
    "  zavrun history [--serial S] [--test T] [--output O] [--station S] [--since TIME] [--until TIME] [--last N]\n"
    "                 [--tests] [--json] [--db URL]\n"
    "  zavrun compare RUN RUN [--changed] [--json] [--db URL]\n"
    "  zavrun margins TEST [name=value ...] [--seeds N|A..B] [--fault NAME] [-j JOBS] [--json]\n"
    "  zavrun margins TEST --db URL [--fault NAME] [--serial S] [--station S] [--since TIME] [--until TIME] [--json]\n"
    "  zavrun campaign [--plan FILE] [--seeds N|A..B] [--fault-mix NAME[:WEIGHT],...] [-j JOBS] [--json]\n"
    "  zavrun serve --db URL [--station NAME] [--address A] [--port P] [--token T | --token-file FILE]\n"
    "               [--plans DIR]\n"
    "--db (default: the environment's ZAVRUN_DB) is sqlite:PATH, a file's path, or postgresql://...\n"
    "The board B is the virtual board \"sim\" (the default), or link:HOST:PORT, a module behind sockrelay on HOST\n"
    "running the runner's agent; seed 1 unless --seed says otherwise.\n"
    "Exit status: 0 pass, 1 fail, 2 bad input (nothing run), 3 internal error, 4 a record, report or stored result "
    "not\n"
    "written, 5 the board behind the link not reached or broke off.\n";

// The board options given; the seed, every fault, the serial and the
// operator are checked here, before anything runs. --station-mode, the mode
// of a production station, requires the main board's serial, the
// operator and a results database, so every result names the board and who
// tested it and is kept.
BoardOptions boardOptions(const Args &args)
{
    // An option that is absent gives a null pointer and leaves the default of BoardOptions in
    // place. Any parser that refuses its text throws out of here, so callers call this before they
    // touch the board or a results store.
    BoardOptions o;
    if (const std::string *s = args.last("--serial")) o.serial = parseSerial(*s);
    if (const std::string *s = args.last("--operator")) o.operatorName = parseOperator(*s);
    // Serial and operator are tested after they have been parsed above, on the parsed values. The
    // database is only checked for being named; it is opened later by openResultsSink.
    if (args.has("--station-mode")) {
        if (o.serial.empty()) throw BadInput("--station-mode needs the main board's serial: give --serial");
        if (o.operatorName.empty()) throw BadInput("--station-mode needs the operator: give --operator");
        // A variable that is set but empty counts as not set, so ZAVRUN_DB="" does not satisfy
        // station mode. cmdCoverage reads the variable by the same rule.
        const char *db = std::getenv("ZAVRUN_DB");
        if (!args.last("--db") && !(db && *db))
            throw BadInput("--station-mode keeps every result: give --db or set ZAVRUN_DB");
    }
    if (const std::string *b = args.last("--board")) o.board = parseBoard(*b);
    if (const std::string *s = args.last("--seed")) o.seed = parseSeed(*s);
    // The whole entry is passed on, not just one value as with the options above, because several
    // faults may be given for one run.
    if (auto it = args.options.find("--fault"); it != args.options.end()) o.faults = faultsGiven(it->second);
    return o;
}

// The board named by --board when it is behind a link, else null.
std::unique_ptr<LinkBoard> linkBoard(const BoardOptions &options)
{
    // Callers use the null as the switch between the two paths: with a link they call its method,
    // without one the local function of the same purpose.
    return isLinkBoard(options.board) ? std::make_unique<LinkBoard>(options.board) : nullptr;
}

// Brings the tests of either source into one ModuleTest list, so that the text and JSON output
// below need not know whether they came from a module or from this program's own directory.
int cmdList(const Args &args)
{
    needPositionals(args, 0, 0, "zavrun list [--json] [--board B]");
    std::vector<ModuleTest> tests;
    if (std::unique_ptr<LinkBoard> link = linkBoard(boardOptions(args))) {
        tests = link->list();
    } else {
        std::vector<ZAV_DESCRIPTOR *> local = directoryTests();
        // The position in the directory is the test's index, which drivesBoard expects, so the
        // loop counts instead of iterating over the descriptors.
        for (size_t i = 0; i < local.size(); i++) tests.push_back({local[i]->name, local[i]->desc, drivesBoard(i)});
    }
    // A test without a description has null as its "desc" in JSON, while the text output leaves
    // the column empty.
    if (args.has("--json")) {
        Json list = Json::array();
        for (const ModuleTest &t : tests)
            list.push_back(
                {{"name", t.name}, {"desc", t.desc ? Json(*t.desc) : Json()}, {"drivesBoard", t.drivesBoard}});
        std::cout << jsonText(list);
        return kExitPass;
    }
    for (const ModuleTest &t : tests) std::printf("%-24s %s\n", t.name.c_str(), t.desc ? t.desc->c_str() : "");
    return kExitPass;
}

// Describes one test from a descriptor that is either the local directory's or the module's, while
// the report attached to it comes from this program in both cases.
int cmdDescribe(const Args &args)
{
    needPositionals(args, 1, 1, "zavrun describe TEST [--json] [--board B]");
    // The name is looked up in the local directory even when the board is behind a link, since
    // reportOf and drivesBoard both work on the local index.
    size_t index = findTest(args.positional[0]);
    ZAV_DESCRIPTOR *d = directoryTests()[index];
    // Over the link, the module's own records of the test.
    std::unique_ptr<ModuleDescriptor> theirs;
    // The module's descriptor is owned by theirs, declared outside this if, because d points into
    // it until the output below is done. The link itself is closed when the if ends.
    if (std::unique_ptr<LinkBoard> link = linkBoard(boardOptions(args))) {
        theirs = link->describe(d->name);
        d = &theirs->descriptor;
    }
    if (args.has("--json"))
        std::cout << jsonText(describeJson(d, reportOf(index)));
    else
        std::cout << describeText(d, drivesBoard(index), reportOf(index));
    return kExitPass;
}

// Whether a test whose init asks for external set-up may run: --setup-confirmed,
// or the operator's yes on a terminal. Without either it is skipped.
bool setupAllowed(const Args &args, size_t index)
{
    // needsSetup fills the reason only for the question below; it may stay empty, and the question
    // then leaves out the brackets.
    std::string reason;
    if (!needsSetup(index, &reason)) return true;
    if (args.has("--setup-confirmed")) return true;
    // The question goes to standard error and the answer comes from standard input, so both must
    // be terminals. Standard output is not asked about: it may be redirected, as with --json to a
    // file, without losing the question or getting it mixed into the record.
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return false;
    std::fprintf(stderr, "%s needs external set-up%s.\nIs it in place? [y/N] ", directoryTests()[index]->name,
                 reason.empty() ? "" : (" (" + printable(reason) + ")").c_str());
    std::fflush(stderr);
    std::string answer;
    // At end of input the answer stays empty, which counts as no. The comparison is exact: "y",
    // "Y" and "yes" agree, while "YES" or " y" skips the test.
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

// Everything that can be refused (test name, inputs, board options, database) is settled first,
// then the set-up question is asked, then the test runs. The record is printed before it is
// stored, so a failing database does not cost the operator the result on screen.
int cmdRun(const Args &args)
{
    // The largest size_t stands for no upper limit, as any number of name=value pairs may follow
    // the test. The lower limit of one is what makes positional[0] and begin() + 1 valid below.
    needPositionals(args, 1, static_cast<size_t>(-1), "zavrun run TEST [name=value ...]");
    size_t index = findTest(args.positional[0]);
    std::vector<std::string> overrides(args.positional.begin() + 1, args.positional.end());
    std::vector<InputValue> plan = planInputs(directoryTests()[index], overrides);
    BoardOptions options = boardOptions(args);
    // An empty optional means results are not stored. Opening it ahead of the question and the run
    // means that an error thrown here ends the command with nothing run.
    std::optional<ResultsSink> sink = openResultsSink(args.options);

    // A refusal does not end the command: the runner is still called, told to skip, and returns a
    // record that is printed and stored like any other.
    OnInitZero onInitZero = setupAllowed(args, index) ? OnInitZero::Run : OnInitZero::Skip;
    std::unique_ptr<LinkBoard> link = linkBoard(options);
    Record record = link ? link->runOne(index, plan, options, onInitZero) : runOne(index, plan, options, onInitZero);
    if (args.has("--json"))
        std::cout << jsonText(recordJson(record));
    else
        std::cout << recordText(record);
    // storeResults reports failure as a text, and an empty text means success. Without a sink the
    // text is empty too, so both cases go on to the verdict.
    if (std::string failure = sink ? storeResults(*sink, record) : ""; !failure.empty()) {
        std::fprintf(stderr, "zavrun: %s\n", failure.c_str());
        return kExitUnwritten;
    }
    // Only a Fail verdict gives status 1; a test that was skipped for want of set-up does not.
    return record.result.verdict == Verdict::Fail ? kExitFail : kExitPass;
}

// The report options of a suite, checked for one file named twice.
std::vector<std::pair<std::string, std::string>> reportPaths(const Args &args)
{
    // Holds option and path together, so that the error can name both options. Options not given
    // are left out, and the order is that of the list below.
    std::vector<std::pair<std::string, std::string>> paths;
    for (const char *option : {"--json", "--junit", "--html"})
        if (const std::string *path = args.last(option)) paths.emplace_back(option, *path);
    // Each pair is compared once. With all three options given that is --json with --junit, --json
    // with --html, and --junit with --html. Two reports on one target would leave only one of them
    // there.
    for (size_t i = 0; i < paths.size(); i++)
        for (size_t j = i + 1; j < paths.size(); j++)
            if (sameFile(paths[i].second, paths[j].second))
                throw BadInput(paths[i].first + " and " + paths[j].first + " name the same file " +
                               printable(paths[j].second));
    return paths;
}

// "[n/N] test, board time s" on a terminal, rewritten in place.
void showProgress(size_t n, size_t count, const std::string &test, double boardSeconds)
{
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line, so a shorter text leaves no remains of a longer one. For test 2 of 15 after
    // 0.75 s it shows "[2/15] NAME, board time 0.750 s". No newline is written, so cmdSuite has to
    // clear the last one.
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s, board time %.3f s", n, count, test.c_str(), boardSeconds);
    std::fflush(stderr);
}

// Works in three stages: options, plan, selection, report files and database are settled with
// nothing run; the suite runs, locally or over the link; then the summary, the report files and
// the stored result are written, each attempted even if an earlier one failed.
int cmdSuite(const Args &args)
{
    needPositionals(args, 0, 0, "zavrun suite [options]");
    BoardOptions options = boardOptions(args);
    // The plan has to be final before the selection is parsed, because --through, --only, --skip
    // and --rerun-failed are each resolved against it.
    Plan plan = defaultPlan();
    if (const std::string *path = args.last("--plan")) {
        std::string error;
        if (!loadPlan(*path, &plan, &error)) throw BadInput(error);
    }
    SuiteSelection selection;
    if (const std::string *t = args.last("--through")) selection.through = parseThrough(*t, plan);
    if (const std::string *only = args.last("--only")) selection.only = parseTestList("--only", *only, plan);
    if (const std::string *skip = args.last("--skip")) selection.skip = parseTestList("--skip", *skip, plan);
    if (const std::string *run = args.last("--rerun-failed")) {
        // An empty list stands for "not given". Both options fill selection.only, so without this
        // check the failed tests of the earlier run would silently replace the list given with
        // --only.
        if (!selection.only.empty()) throw BadInput("--rerun-failed and --only both choose the tests: give one");
        selection.only = failedTestsOfRun(args.options, *run, plan);
    }
    // Checked once all parts are in place, since options that are valid alone may not be valid
    // together.
    checkSelection(selection, plan);
    // Every report file is opened before the run: one that cannot be is
    // refused with nothing run, and none replaces its target before all
    // are written.
    std::map<std::string, std::unique_ptr<ReportFile>> files;
    // The map owns the files until the function returns; the texts below only point to them.
    // Keying by option lets each text find its file.
    for (const auto &[option, path] : reportPaths(args)) files[option] = std::make_unique<ReportFile>(path);
    std::optional<ResultsSink> sink = openResultsSink(args.options);

    bool terminal = ::isatty(STDERR_FILENO) == 1;
    // Without a terminal an empty Progress is passed, which keeps the control sequences out of a
    // log file.
    Progress progress = terminal ? Progress(showProgress) : Progress();
    std::unique_ptr<LinkBoard> link = linkBoard(options);
    SuiteReport suite =
        link ? link->runSuite(options, plan, selection, progress) : runSuite(options, plan, selection, progress);
    // Wipes the last progress line, so that the summary starts on a clean line when both streams
    // share a terminal.
    if (terminal) std::fputs("\r\033[K", stderr);
    // Flushed here so that the summary comes ahead of any failure messages on standard error.
    std::cout << suiteText(suite, args.has("--verbose")) << std::flush;

    std::vector<std::pair<ReportFile *, std::string>> texts;
    if (files.count("--json")) texts.emplace_back(files["--json"].get(), jsonText(suiteJson(suite)));
    if (files.count("--junit")) texts.emplace_back(files["--junit"].get(), suiteJUnit(suite));
    if (files.count("--html")) texts.emplace_back(files["--html"].get(), suiteHtml(suite));
    // Every text is built before the first file is written, so an exception while rendering one
    // report comes before any file is touched by writeAll.
    std::vector<std::string> failures = writeAll(texts);
    // The database is tried even when a report file failed, and its failure joins the same list,
    // so one run shows all that went wrong.
    if (std::string failure = sink ? storeResults(*sink, suite) : ""; !failure.empty()) failures.push_back(failure);
    for (const std::string &f : failures) std::fprintf(stderr, "zavrun: %s\n", f.c_str());
    // Comes before the verdicts: a suite with a failed test and an unwritten report ends with 4,
    // not 1.
    if (!failures.empty()) return kExitUnwritten;
    std::string written;
    // Reached only when nothing failed, so the line names files that were really written, for
    // example "reports: a.json, b.xml".
    for (const auto &[option, path] : reportPaths(args)) written += (written.empty() ? "" : ", ") + printable(path);
    if (!written.empty()) std::cout << "reports: " << written << "\n";
    for (const Record &r : suite.records)
        if (r.result.verdict == Verdict::Fail) return kExitFail;
    return kExitPass;
}

// The fault universe: a table of every member (name, what it does, its
// parameter), the hand-written profiles marked where one is the member.
int listUniverse(bool json)
{
    const std::vector<halsim::UniverseFault> &universe = halsim::faultUniverse();
    if (json) {
        Json list = Json::array();
        // The universe marks a missing parameter or profile with an empty string; JSON readers get
        // null for it instead.
        auto orNull = [](const std::string &s) { return s.empty() ? Json() : Json(s); };
        for (const halsim::UniverseFault &f : universe)
            list.push_back({{"name", f.name},
                            {"description", f.description},
                            {"parameters", orNull(f.parameters)},
                            {"profile", orNull(f.profile)}});
        std::cout << jsonText(list);
        return kExitPass;
    }
    std::vector<std::vector<std::string>> rows;
    for (const halsim::UniverseFault &f : universe)
        rows.push_back({f.name, f.description + (f.profile.empty() ? "" : " (= profile " + f.profile + ")"),
                        f.parameters.empty() ? "-" : f.parameters});
    std::cout << universe.size() << " faults; give one to --fault as named, a parameter at any value in its range\n"
              << textTable({"name", "what it does", "parameter"}, rows);
    return kExitPass;
}

// One loop serves both outputs: it builds the JSON entry for each profile and, unless --json was
// given, prints the text for it at once. The JSON list is printed after the loop as a single
// document.
int cmdFaults(const Args &args)
{
    needPositionals(args, 0, 0, "zavrun faults [--universe] [--json]");
    if (args.has("--universe")) return listUniverse(args.has("--json"));
    Json list = Json::array();
    for (const halsim::FaultProfile &p : halsim::faultProfiles()) {
        const std::vector<std::string> mustFail = mustFailUnder(p.name);
        Json sometimes = Json::array();
        // Rows of the table with a rate above zero are tests that fail on some boards only; they
        // are listed apart from the tests that must fail.
        for (const MustFail &row : mustFailTable())
            if (p.name == row.profile && row.sometimes > 0)
                sometimes.push_back({{"test", row.test}, {"measured_rate", row.sometimes}});
        list.push_back(
            {{"name", p.name}, {"description", p.description}, {"mustFail", mustFail}, {"failsSometimes", sometimes}});
        std::string text;
        for (const auto &t : mustFail) text += (text.empty() ? "" : ", ") + t;
        // The JSON entry was added above, so just the text for this profile is passed over.
        if (args.has("--json")) continue;
        std::printf("%s\n  %s\n  must fail: %s\n", p.name.c_str(), p.description.c_str(),
                    text.empty() ? "nothing" : text.c_str());
        for (const MustFail &row : mustFailTable())
            if (p.name == row.profile && row.sometimes > 0)
                std::printf("  fails sometimes: %s (on %.3g%% of boards, measured)\n", row.test, 100 * row.sometimes);
    }
    if (args.has("--json")) std::cout << jsonText(list);
    return kExitPass;
}

// Measures either the hand-written profiles or, with --universe, each member of the fault
// universe, over a range of seeds. Both branches return an optional report, print it and turn its
// mismatches into the exit status.
int cmdCoverage(const Args &args)
{
    constexpr const char *kCoverageUsage =
        "zavrun coverage [--universe [--plan FILE] [--html FILE]] [--seeds N|A..B] [-j JOBS] [--json]\n"
        "                [--shard I/N | --merge] [--db URL]";
    needPositionals(args, 0, 0, kCoverageUsage);
    bool universe = args.flags.count("--universe") > 0;
    // The profile branch has no use for these options; refusing them is better than running for
    // long and leaving out what was asked for.
    if (!universe)
        for (const char *o : {"--plan", "--html"})
            if (args.last(o)) throw BadInput(std::string(o) + " applies to the universe: give --universe");
    if (!universe && args.flags.count("--json")) throw BadInput("--json applies to the universe: give --universe");
    SeedRange seeds = parseSeedRange("--seeds", args.last("--seeds") ? *args.last("--seeds") : "1");
    unsigned jobs = args.last("--jobs") ? parseJobs(*args.last("--jobs")) : processorsOnline();
    Plan plan = planNamed(args.last("--plan"));
    std::unique_ptr<ReportFile> html;
    // Opened before the coverage runs, so a path that cannot be opened is refused at the start and
    // not after the work.
    if (const std::string *path = args.last("--html")) html = std::make_unique<ReportFile>(*path);
    // --db wins over the environment. The store is only located here; shardModeOf gets a null
    // pointer when neither names one and decides with --shard and --merge what that means.
    std::optional<StoreLocation> store;
    if (const std::string *db = args.last("--db"))
        store = parseStoreLocation(*db);
    else if (const char *env = std::getenv("ZAVRUN_DB"); env && *env)
        store = parseStoreLocation(env);
    ShardMode mode = shardModeOf(args.last("--shard"), args.flags.count("--merge") > 0, store ? &*store : nullptr);
    if (!universe) {
        std::optional<ProfileCoverage> report = runProfileCoverage(seeds, mode, jobs);
        // An empty report means this call has none to judge, so it ends with pass and says nothing
        // about mismatches.
        if (!report) return kExitPass;
        std::cout << profileCoverageText(*report);
        return report->mismatches.empty() ? kExitPass : kExitFail;
    }
    std::vector<NamedFault> faults;
    for (const halsim::UniverseFault &f : halsim::faultUniverse()) faults.push_back({f.name, f.description});
    std::optional<UniverseCoverage> report = runUniverseCoverage(plan, faults, seeds, mode, jobs);
    if (!report) return kExitPass;
    std::cout << (args.flags.count("--json") ? jsonText(universeCoverageJson(*report)) : universeCoverageText(*report));
    if (html) {
        std::vector<std::string> failures = writeAll({{html.get(), universeCoverageHtml(*report)}});
        for (const std::string &f : failures) std::fprintf(stderr, "zavrun: %s\n", f.c_str());
        // As in the suite, an unwritten report outranks mismatches; the report itself is already
        // on standard output.
        if (!failures.empty()) return kExitUnwritten;
    }
    return report->mismatches.empty() ? kExitPass : kExitFail;
}

// `zavrun serve` is the program zavrun-serve beside zavrun, given the
// options that follow "serve": no other command loads its HTTP server.
int serve(int argc, char **argv)
{
    std::error_code error;
    // On Linux this link leads to the running executable, so the sibling program is found whatever
    // the working directory or PATH. The error is kept and not thrown, so that it can be worded in
    // the message below.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::string program = (self.parent_path() / "zavrun-serve").string();
    // execv wants a null-terminated array whose first entry is the program's name. "zavrun serve
    // --port 8080" becomes the program's path, "--port", "8080", null: argv + 2 drops "zavrun" and
    // "serve". The first entry points into program, which must stay unchanged until the call.
    std::vector<char *> args{program.data()};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    // On success execv replaces this process and does not return, so the throw is reached only
    // when the link could not be read or the start failed.
    if (!error) ::execv(program.c_str(), args.data());
    throw BadInput("serve needs the program zavrun-serve beside zavrun, and " + printable(program) +
                   " cannot be started: " + (error ? error.message() : std::strerror(errno)));
}

// Each command gets its own two sets for parseArgs: options that stand alone, then options that
// take a value. What a command function returns becomes the exit status; refusals leave as
// exceptions that main translates.
int dispatch(int argc, char **argv)
{
    if (argc < 2) throw BadInput("no command (zavrun help shows the usage)");
    std::string command = argv[1];
    if (command == "help" || command == "--help" || command == "-h") {
        std::cout << kUsage;
        return kExitPass;
    }
    const std::set<std::string> json{"--json"};
    const std::set<std::string> none;
    // Shared by run and suite, which take the same options for board, operator and storage.
    const std::set<std::string> board{"--board", "--seed", "--fault", "--db", "--station", "--serial", "--operator"};
    if (command == "list") return cmdList(parseArgs(argc, argv, 2, json, {"--board"}));
    if (command == "describe") return cmdDescribe(parseArgs(argc, argv, 2, json, {"--board"}));
    if (command == "run")
        return cmdRun(parseArgs(argc, argv, 2, {"--json", "--station-mode", "--setup-confirmed"}, board));
    if (command == "suite") {
        // --json stands alone for run but takes a file for suite, so it is added to the valued
        // options of this copy.
        std::set<std::string> valued = board;
        valued.insert({"--plan", "--through", "--json", "--junit", "--html", "--only", "--skip", "--rerun-failed"});
        return cmdSuite(parseArgs(argc, argv, 2, {"--station-mode", "--verbose"}, valued));
    }
    if (command == "faults") return cmdFaults(parseArgs(argc, argv, 2, {"--universe", "--json"}, none));
    if (command == "coverage")
        return cmdCoverage(parseArgs(argc, argv, 2, {"--merge", "--universe", "--json"},
                                     {"--seeds", "--jobs", "--shard", "--db", "--plan", "--html"}));
    // The arguments go on unparsed; zavrun-serve reads its own options.
    if (command == "serve") return serve(argc, argv);
    // The store's commands declare their own option sets, so a new one needs no parsing here, only
    // a place in the usage and in the message below.
    if (isStoreCommand(command)) {
        Args a = parseArgs(argc, argv, 2, storeCommandFlags(command), storeCommandOptions(command));
        return runStoreCommand(command, a.positional, a.flags, a.options);
    }
    throw BadInput("unknown command \"" + printable(command) +
                   "\" (list, describe, run, suite, faults, coverage, history, compare, margins, campaign, serve)");
}

// Standard output written to its end: a failed write (a full disk, a
// closed pipe) is reported, not taken for success.
bool stdoutWritten()
{
    // Cleared so that an error left by some earlier call is not reported as the reason of a failed
    // write.
    errno = 0;
    std::cout.flush();
    // Saved at once, because the calls below may change errno before the message is made.
    int error = errno;
    // Commands print through both cout and printf, so the stream and stdout are each checked. A
    // stream that failed earlier in the run stays failed and is noticed here as well.
    bool ok = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!ok && error == 0) error = errno;
    // A failure may have happened long before, with no errno left to explain it; the general
    // input/output error is named then.
    if (!ok) std::fprintf(stderr, "zavrun: cannot write standard output: %s\n", std::strerror(error ? error : EIO));
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    // Installed ahead of dispatch, so it is in place before any command opens a report file.
    cleanUpOnInterrupt();
    try {
        int status = dispatch(argc, argv);
        // The status is only returned once the output is known to be written; otherwise a pass
        // with truncated output would look complete to a script.
        return stdoutWritten() ? status : kExitUnwritten;
    } catch (const BadInput &e) {
        std::fprintf(stderr, "zavrun: %s\n", e.what());
        return kExitBadInput;
    } catch (const ShardNotStored &e) {
        std::fprintf(stderr, "zavrun: %s\n", e.what());
        return kExitUnwritten;
    } catch (const LinkFailure &e) {
        std::fprintf(stderr, "zavrun: %s\n", e.what());
        return kExitLink;
    } catch (const std::exception &e) {
        // Handlers are tried in order, so the general one stands last; placed earlier it would
        // take over any of the types above that derive from std::exception and turn their statuses
        // into 3.
        std::fprintf(stderr, "zavrun: internal error: %s\n", e.what());
        return kExitInternal;
    }
}
