// zavrun: lists, describes and runs the tests of the directory, alone or
// as the suite on one board, and checks fault coverage on the virtual
// board. Exit status: 0 pass, 1 fail (or a coverage mismatch), 2 bad
// input (nothing was run), 3 an internal error.
#include "fault_coverage.h"
#include "runs.h"

#include "hal_sim/board_control.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace zavrun;

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitInternal = 3;

constexpr const char *kUsage =
    "usage:\n"
    "  zavrun list [--json]\n"
    "  zavrun describe TEST [--json]\n"
    "  zavrun run TEST [name=value ...] [--json] [--board sim] [--seed N] [--fault NAME[,NAME...]]\n"
    "  zavrun suite [--board sim] [--seed N] [--fault NAME[,NAME...]] [--json FILE] [--junit FILE] [--html FILE]\n"
    "  zavrun faults\n"
    "  zavrun coverage [--seed N]\n"
    "The board is the virtual board \"sim\" (the only one of this build), seed 1 unless --seed says otherwise.\n"
    "Exit status: 0 pass, 1 fail, 2 bad input (nothing run), 3 internal error.\n";

// A command line split into positionals and options, checked against the
// options the command takes. Options take "--name value" or "--name=value";
// --fault may repeat.
struct Args {
    std::vector<std::string> positional;
    bool json = false;
    std::map<std::string, std::vector<std::string>> options;

    const std::string *last(const std::string &name) const
    {
        auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second.back();
    }
};

// `flags` take no value; `valued` take one. Anything else is refused.
Args parseArgs(int argc, char **argv, int first, const std::set<std::string> &flags,
               const std::set<std::string> &valued)
{
    Args args;
    for (int i = first; i < argc; i++) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            args.positional.push_back(a);
            continue;
        }
        size_t eq = a.find('=');
        std::string name = a.substr(0, eq);
        if (flags.count(name) && eq == std::string::npos) {
            args.json = true;
            continue;
        }
        if (!valued.count(name)) throw BadInput("unknown option " + a + " for " + argv[first - 1]);
        if (eq != std::string::npos) {
            args.options[name].push_back(a.substr(eq + 1));
        } else {
            if (i + 1 >= argc) throw BadInput(name + " needs a value");
            args.options[name].push_back(argv[++i]);
        }
    }
    return args;
}

// The board options given; the seed and every fault are checked here,
// before anything runs.
BoardOptions boardOptions(const Args &args)
{
    BoardOptions o;
    if (const std::string *b = args.last("--board")) o.board = parseBoard(*b);
    if (const std::string *s = args.last("--seed")) o.seed = parseSeed(*s);
    auto it = args.options.find("--fault");
    if (it != args.options.end()) {
        std::vector<std::string> known = knownFaults();
        for (const std::string &list : it->second)
            for (const std::string &f : parseFaultList(list, known))
                if (std::find(o.faults.begin(), o.faults.end(), f) == o.faults.end()) o.faults.push_back(f);
    }
    return o;
}

void needPositionals(const Args &args, size_t min, size_t max, const char *usage)
{
    if (args.positional.size() < min || args.positional.size() > max) throw BadInput(std::string("usage: ") + usage);
}

int cmdList(const Args &args)
{
    needPositionals(args, 0, 0, "zavrun list [--json]");
    std::vector<ZAV_DESCRIPTOR *> tests = directoryTests();
    if (args.json) {
        Json list = Json::array();
        for (size_t i = 0; i < tests.size(); i++)
            list.push_back({{"name", tests[i]->name}, {"desc", tests[i]->desc}, {"drivesBoard", drivesBoard(i)}});
        std::cout << list.dump(2) << "\n";
        return kExitPass;
    }
    for (ZAV_DESCRIPTOR *d : tests) std::printf("%-24s %s\n", d->name, d->desc);
    return kExitPass;
}

int cmdDescribe(const Args &args)
{
    needPositionals(args, 1, 1, "zavrun describe TEST [--json]");
    size_t index = findTest(args.positional[0]);
    ZAV_DESCRIPTOR *d = directoryTests()[index];
    if (args.json)
        std::cout << describeJson(d).dump(2) << "\n";
    else
        std::cout << describeText(d, drivesBoard(index));
    return kExitPass;
}

int cmdRun(const Args &args)
{
    needPositionals(args, 1, static_cast<size_t>(-1), "zavrun run TEST [name=value ...]");
    size_t index = findTest(args.positional[0]);
    std::vector<std::string> overrides(args.positional.begin() + 1, args.positional.end());
    std::vector<InputValue> plan = planInputs(directoryTests()[index], overrides);
    BoardOptions options = boardOptions(args);

    Record record = runOne(index, plan, options);
    if (!record.result.initResult)
        std::fprintf(stderr, "zavrun: %s: init returned 0: the test needs external set-up; it was run anyway\n",
                     record.result.test.c_str());
    if (args.json)
        std::cout << recordJson(record).dump(2) << "\n";
    else
        std::cout << recordText(record);
    return record.result.verdict == Verdict::Pass ? kExitPass : kExitFail;
}

// Opens `path` for writing now, so that a bad path is refused before
// anything runs.
std::unique_ptr<std::ofstream> openReport(const std::string *path)
{
    if (path == nullptr) return nullptr;
    auto file = std::make_unique<std::ofstream>(*path);
    if (!*file) throw BadInput("cannot write " + *path);
    return file;
}

int cmdSuite(const Args &args)
{
    needPositionals(args, 0, 0, "zavrun suite [options]");
    BoardOptions options = boardOptions(args);
    auto json = openReport(args.last("--json"));
    auto junit = openReport(args.last("--junit"));
    auto html = openReport(args.last("--html"));

    SuiteReport suite = runSuite(options);
    std::cout << suiteText(suite);
    if (json) *json << suiteJson(suite).dump(2) << "\n";
    if (junit) *junit << suiteJUnit(suite);
    if (html) *html << suiteHtml(suite);
    for (const Record &r : suite.records)
        if (r.result.verdict == Verdict::Fail) return kExitFail;
    return kExitPass;
}

int cmdFaults(const Args &args)
{
    needPositionals(args, 0, 0, "zavrun faults");
    for (const halsim::FaultProfile &p : halsim::faultProfiles()) {
        std::string mustFail;
        for (const auto &t : mustFailUnder(p.name)) mustFail += (mustFail.empty() ? "" : ", ") + t;
        std::printf("%s\n  %s\n  must fail: %s\n", p.name.c_str(), p.description.c_str(),
                    mustFail.empty() ? "nothing" : mustFail.c_str());
    }
    return kExitPass;
}

int cmdCoverage(const Args &args)
{
    needPositionals(args, 0, 0, "zavrun coverage [--seed N]");
    uint64_t seed = boardOptions(args).seed;
    CoverageReport report = runCoverage(seed);
    std::cout << coverageText(report);
    return report.mismatches.empty() ? kExitPass : kExitFail;
}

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
    const std::set<std::string> board{"--board", "--seed", "--fault"};
    if (command == "list") return cmdList(parseArgs(argc, argv, 2, json, none));
    if (command == "describe") return cmdDescribe(parseArgs(argc, argv, 2, json, none));
    if (command == "run") return cmdRun(parseArgs(argc, argv, 2, json, board));
    if (command == "suite")
        return cmdSuite(
            parseArgs(argc, argv, 2, none, {"--board", "--seed", "--fault", "--json", "--junit", "--html"}));
    if (command == "faults") return cmdFaults(parseArgs(argc, argv, 2, none, none));
    if (command == "coverage") return cmdCoverage(parseArgs(argc, argv, 2, none, {"--seed"}));
    throw BadInput("unknown command \"" + command + "\" (list, describe, run, suite, faults, coverage)");
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return dispatch(argc, argv);
    } catch (const BadInput &e) {
        std::fprintf(stderr, "zavrun: %s\n", e.what());
        return kExitBadInput;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zavrun: internal error: %s\n", e.what());
        return kExitInternal;
    }
}
