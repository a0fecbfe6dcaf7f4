// The store's commands; see store_commands.h.
#include "store_commands.h"

#include "history.h"
#include "margins.h"
#include "workers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace zavrun {

namespace {

constexpr int kExitPass = 0;
// Returned by margins and campaign when a board's verdict is wrong; history and compare return 0
// whatever results they show.
constexpr int kExitWrongVerdict = 1;

// Boards of a margins run when --seeds is not given.
constexpr const char *kDefaultMarginSeeds = "1000";
// Boards of a campaign when --seeds is not given.
constexpr const char *kDefaultCampaignSeeds = "100";

// An option given more than once counts with its last value. The pointer leads into `options` and
// is valid only as long as that is; null means the option was not given.
const std::string *last(const Options &options, const std::string &name)
{
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second.back();
}

std::string valueOr(const Options &options, const std::string &name, const std::string &otherwise)
{
    const std::string *v = last(options, name);
    return v ? *v : otherwise;
}

// A variable set to nothing counts as not set, so callers need only test for null.
const char *environment(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The store named by --db, else by ZAVRUN_DB; BadInput when neither is.
StoreLocation locationOf(const Options &options)
{
    // The command line goes before the environment, so --db can override ZAVRUN_DB for one
    // command.
    if (const std::string *db = last(options, "--db")) return parseStoreLocation(*db);
    if (const char *env = environment("ZAVRUN_DB")) return parseStoreLocation(env);
    throw BadInput("no results database: give --db (sqlite:PATH, a file's path, or postgresql://...) or set ZAVRUN_DB");
}

// The station name of last resort. One byte less than the buffer is offered, so the zero from the
// initialiser still ends a name that fills it.
std::string hostName()
{
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "unknown";
    return host;
}

// Text that names something in a query or a record must be UTF-8.
std::string checkedText(const std::string &option, const std::string &text)
{
    if (text.empty()) throw BadInput(option + " needs a value");
    size_t bad = invalidUtf8At(text);
    if (bad != std::string::npos) throw BadInput(option + " " + printable(text) + " is not valid UTF-8 text");
    return text;
}

// Builds the filter shared by history and by margins over stored results. An option that was not
// given leaves its field at the default.
HistoryFilter filterOf(const Options &options)
{
    HistoryFilter f;
    // Each option is paired with the field it fills, so another text filter needs only another
    // pair here, besides its entry in storeCommandOptions.
    for (auto [option, field] : {std::pair{"--serial", &f.serial}, std::pair{"--test", &f.test},
                                 std::pair{"--output", &f.output}, std::pair{"--station", &f.station}})
        if (const std::string *v = last(options, option)) *field = checkedText(option, *v);
    // The last argument tells parseTimeBound which end of the range it reads: false for --since,
    // true for --until.
    if (const std::string *v = last(options, "--since")) f.since = parseTimeBound("--since", *v, false);
    if (const std::string *v = last(options, "--until")) f.until = parseTimeBound("--until", *v, true);
    // The bounds are compared as text, which works only while parseTimeBound gives both in one
    // form that sorts by time.
    if (!f.since.empty() && !f.until.empty() && f.until < f.since)
        throw BadInput("--until " + f.until + " is before --since " + f.since);
    if (const std::string *v = last(options, "--last")) {
        char *end = nullptr;
        unsigned long long n = std::strtoull(v->c_str(), &end, 10);
        // strtoull would take "-5" and wrap it to a huge number, so a leading minus is refused by
        // itself. A number too large for the type comes back as its maximum and fails the upper
        // limit, and trailing text such as "10x" leaves `end` short of the terminator.
        if (v->empty() || (*v)[0] == '-' || *end != '\0' || n == 0 || n > 1000000000ull)
            throw BadInput("--last needs a number of results from 1 to 1000000000, not \"" + printable(*v) + "\"");
        f.last = static_cast<size_t>(n);
    }
    return f;
}

// Run ids start at 1, so "0" is refused.
int64_t runId(const std::string &text)
{
    char *end = nullptr;
    long long id = std::strtoll(text.c_str(), &end, 10);
    // The first character must be a digit because strtoll would also skip spaces and accept a
    // sign.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || id <= 0)
        throw BadInput("\"" + printable(text) + "\" is not a run id (a whole number, as history shows them)");
    return id;
}

// The faults given (--fault, repeatable and comma-separated), each checked.
std::vector<std::string> faultsOf(const Options &options)
{
    std::vector<std::string> faults;
    auto it = options.find("--fault");
    if (it == options.end()) return faults;
    std::vector<std::string> known = knownFaults();
    // Keeps the order in which faults are first named and drops repeats: "--fault a,b --fault b,c"
    // gives a, b, c.
    for (const std::string &list : it->second)
        for (const std::string &f : parseFaultList(list, known))
            if (std::find(faults.begin(), faults.end(), f) == faults.end()) faults.push_back(f);
    return faults;
}

// "[k/N] boards" on standard error when it is a terminal, rewritten in place.
std::function<void(size_t)> boardProgress(size_t count)
{
    // An empty function turns progress off, which keeps control sequences out of redirected
    // output.
    if (::isatty(STDERR_FILENO) != 1) return {};
    // `count` is captured by value because the function outlives this call.
    return [count](size_t done) {
        std::fprintf(stderr, "\r\033[K[%zu/%zu] boards", done, count);
        // After the last board the line is erased, so the counter does not stay on the terminal
        // beside the report.
        if (done == count) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    };
}

// Refuses options that are valid for the command but not for the way it is being used; `why`
// completes a sentence that starts with the option's name.
void refuseWith(const Options &options, const std::vector<std::string> &names, const std::string &why)
{
    for (const std::string &n : names)
        if (options.count(n)) throw BadInput(n + " " + why);
}

// Both limits are inclusive, so 0, 0 means that no positional argument is taken.
void needPositionals(const std::vector<std::string> &positional, size_t min, size_t max, const char *usage)
{
    if (positional.size() < min || positional.size() > max) throw BadInput(std::string("usage: ") + usage);
}

int history(const std::vector<std::string> &positional, const std::set<std::string> &flags, const Options &options)
{
    needPositionals(positional, 0, 0,
                    "zavrun history [--serial S] [--test T] [--output O] [--station S] [--since TIME] "
                    "[--until TIME] [--last N] [--tests] [--json] [--db URL]");
    bool json = flags.count("--json") != 0;
    HistoryFilter filter = filterOf(options);
    // One of --tests, --test and --output is enough to turn the listing per run off, since each
    // asks about single tests.
    filter.perRun = !flags.count("--tests") && filter.test.empty() && filter.output.empty();
    std::unique_ptr<ResultStore> store = ResultStore::open(locationOf(options), false);
    HistoryReport report = queryHistory(*store, filter);
    std::cout << (json ? jsonText(historyJson(report)) : historyText(report));
    return kExitPass;
}

int compare(const std::vector<std::string> &positional, const std::set<std::string> &flags, const Options &options)
{
    needPositionals(positional, 2, 2, "zavrun compare RUN RUN [--changed] [--json] [--db URL]");
    bool json = flags.count("--json") != 0;
    // Both ids are checked before the store is opened, so a mistyped id is reported without
    // touching the database.
    int64_t a = runId(positional[0]), b = runId(positional[1]);
    std::unique_ptr<ResultStore> store = ResultStore::open(locationOf(options), false);
    Comparison c = compareRuns(*store, a, b);
    // Set once the comparison is made, so it can affect only how the result is shown.
    c.changedOnly = flags.count("--changed") != 0;
    std::cout << (json ? jsonText(compareJson(c)) : compareText(c));
    return kExitPass;
}

// Works in two ways: with --db it takes its boards from stored results, otherwise it runs virtual
// ones. Both fill the same MarginsReport, so output and exit status are shared. Options that
// belong to the other way are refused instead of being ignored.
int margins(const std::vector<std::string> &positional, const std::set<std::string> &flags, const Options &options)
{
    bool json = flags.count("--json") != 0;
    // The converted -1 is the largest size_t, which leaves the number of name=value arguments
    // unlimited.
    needPositionals(positional, 1, static_cast<size_t>(-1),
                    "zavrun margins TEST [name=value ...] [--seeds N|A..B] [--fault F] [-j JOBS] [--json]\n"
                    "       zavrun margins TEST --db URL [--fault F] [--serial S] [--station S] [--since TIME] "
                    "[--until TIME] [--json]");
    std::vector<std::string> faults = faultsOf(options);
    MarginsReport report;
    // Only --db itself selects stored results. ZAVRUN_DB is not consulted, so having it set for
    // storing runs does not change what this command measures.
    if (const std::string *db = last(options, "--db")) {
        if (positional.size() > 1) throw BadInput("name=value sets inputs of virtual boards, not of stored results");
        refuseWith(options, {"--seeds", "--jobs"}, "applies to virtual boards, not to stored results (--db)");
        HistoryFilter filter = filterOf(options);
        StoreLocation location = parseStoreLocation(*db);
        std::unique_ptr<ResultStore> store = ResultStore::open(location, false);
        report = storedMargins(*store, checkedText("TEST", positional[0]), faults, filter, location.shown);
    } else {
        refuseWith(options, {"--serial", "--station", "--since", "--until"}, "selects stored results: give --db");
        size_t index = findTest(positional[0]);
        if (!drivesBoard(index))
            throw BadInput(positional[0] + " drives no board: margins runs board tests on virtual boards");
        // Everything after the test's name is an input override, which planInputs applies to that
        // test's declaration.
        std::vector<std::string> overrides(positional.begin() + 1, positional.end());
        std::vector<InputValue> plan = planInputs(directoryTests()[index], overrides);
        SeedRange seeds = parseSeedRange("--seeds", valueOr(options, "--seeds", kDefaultMarginSeeds));
        const std::string *jobs = last(options, "--jobs");
        report = runMargins(index, plan, seeds, faults, jobs ? parseJobs(*jobs) : processorsOnline(),
                            boardProgress(seeds.count()));
    }
    std::cout << (json ? jsonText(marginsJson(report)) : marginsText(report));
    // wrong() holds false fails of a good board or escapes of a faulty one, so a faulty board that
    // fails as it must still leads to status 0.
    return report.wrong().empty() ? kExitPass : kExitWrongVerdict;
}

int campaign(const std::vector<std::string> &positional, const std::set<std::string> &flags, const Options &options)
{
    bool json = flags.count("--json") != 0;
    needPositionals(positional, 0, 0, "zavrun campaign [--seeds N|A..B] [--fault-mix NAME[:WEIGHT],...] [-j JOBS]");
    SeedRange seeds = parseSeedRange("--seeds", valueOr(options, "--seeds", kDefaultCampaignSeeds));
    std::vector<MixEntry> mix = parseFaultMix(valueOr(options, "--fault-mix", "healthy"), knownFaults());
    const std::string *jobs = last(options, "--jobs");
    CampaignReport report =
        runCampaign(seeds, mix, jobs ? parseJobs(*jobs) : processorsOnline(), boardProgress(seeds.count()));
    std::cout << (json ? jsonText(campaignJson(report)) : campaignText(report));
    // A rejected good board and a passed faulty board count alike, and one of either is enough for
    // status 1.
    return campaignWrongVerdicts(report) == 0 ? kExitPass : kExitWrongVerdict;
}

}  // namespace

// Returns nothing when no store is named, which means that results are not to be kept. The station
// comes from --station, then ZAVRUN_STATION, then the host name, and is settled before the store
// is opened, so a bad name is refused first.
std::optional<ResultsSink> openResultsSink(const Options &options)
{
    if (!last(options, "--db") && !environment("ZAVRUN_DB")) return std::nullopt;
    std::string station;
    if (const std::string *s = last(options, "--station"))
        station = checkedText("--station", *s);
    else if (const char *env = environment("ZAVRUN_STATION"))
        station = checkedText("ZAVRUN_STATION", env);
    else
        station = hostName();
    StoreLocation location = locationOf(options);
    // Opened with true because runs will be saved through it; the commands that only read pass
    // false.
    return ResultsSink{ResultStore::open(location, true), station, location.shown};
}

namespace {

// Shared by both storeResults overloads. Returns "" once stored and the message otherwise, so a
// store that refuses the results does not throw away a finished run: the caller decides what
// follows. Only sql::Error is turned into a message; other exceptions pass through.
template <typename Saved>
std::string store(ResultsSink &sink, const Saved &saved)
{
    try {
        int64_t id = 0;
        // Chosen at compile time, so each instantiation contains just the save call that fits its
        // type.
        if constexpr (std::is_same_v<Saved, Record>)
            id = sink.store->saveRun(saved, sink.station);
        else
            id = sink.store->saveSuite(saved, sink.station);
        std::fprintf(stderr, "zavrun: stored as run %lld in %s\n", static_cast<long long>(id),
                     printable(sink.shown).c_str());
        return "";
    } catch (const sql::Error &e) {
        return "cannot store the results in " + printable(sink.shown) + ": " + e.what();
    }
}

}  // namespace

std::string storeResults(ResultsSink &sink, const Record &record)
{
    return store(sink, record);
}

std::string storeResults(ResultsSink &sink, const SuiteReport &suite)
{
    return store(sink, suite);
}

// Turns a stored run into a list of tests to run again. A run without failures is refused, as
// there would be nothing to run.
std::vector<std::string> failedTestsOfRun(const Options &options, const std::string &run)
{
    int64_t id = runId(run);
    std::unique_ptr<ResultStore> store = ResultStore::open(locationOf(options), false);
    std::vector<std::string> failed;
    for (const Record &r : store->loadRun(id).records)
        if (r.result.verdict == Verdict::Fail) failed.push_back(r.result.test);
    if (failed.empty()) throw BadInput("--rerun-failed " + run + ": no test of run " + run + " failed");
    std::string list;
    for (const std::string &t : failed) list += (list.empty() ? "" : ",") + t;
    // The names go through the parser for test lists, and its first argument says where the list
    // came from.
    return parseTestList("--rerun-failed " + run + " (its failed tests)", list);
}

// The last return serves both margins and campaign, which take no flag but --json.
std::set<std::string> storeCommandFlags(const std::string &command)
{
    if (command == "history") return {"--json", "--tests"};
    if (command == "compare") return {"--json", "--changed"};
    return {"--json"};
}

// The commands named here must match the branches of runStoreCommand, which does not check the
// name itself.
bool isStoreCommand(const std::string &command)
{
    return command == "history" || command == "compare" || command == "margins" || command == "campaign";
}

// Options a command may be given at all. For margins this covers both of its ways of working;
// margins() then refuses those that do not go together.
std::set<std::string> storeCommandOptions(const std::string &command)
{
    if (command == "history")
        return {"--db", "--serial", "--test", "--output", "--station", "--since", "--until", "--last"};
    if (command == "compare") return {"--db"};
    if (command == "margins")
        return {"--db", "--seeds", "--fault", "--jobs", "--serial", "--station", "--since", "--until"};
    // Reached for campaign, and for any other name not handled above.
    return {"--seeds", "--fault-mix", "--jobs"};
}

// A name that is none of the first three runs a campaign, so callers must ask isStoreCommand
// first. A new command needs its own branch here as well as entries in the flag and option lists.
int runStoreCommand(const std::string &command, const std::vector<std::string> &positional,
                    const std::set<std::string> &flags, const Options &options)
{
    if (command == "history") return history(positional, flags, options);
    if (command == "compare") return compare(positional, flags, options);
    if (command == "margins") return margins(positional, flags, options);
    return campaign(positional, flags, options);
}

}  // namespace zavrun
