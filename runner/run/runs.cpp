// Runs on the virtual board: one test, the suite, fault coverage; see runs.h.
#include "runs.h"

#include "hal_sim/board_control.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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

}  // namespace

Provenance provenanceNow()
{
    Provenance p;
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

std::string runReplay(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options)
{
    ZAV_DESCRIPTOR *d = directoryTests()[index];
    std::vector<InputValue> defaults = planInputs(d, {});
    std::string text = "zavrun run " + shellWord(d->name);
    for (size_t i = 0; i < plan.size() && i < defaults.size(); i++) {
        std::string value = inputText(plan[i]);
        if (value != inputText(defaults[i])) text += " " + shellWord(std::string(plan[i].param->name) + "=" + value);
    }
    if (drivesBoard(index)) text += " " + boardArguments(options);
    return text;
}

std::vector<std::string> knownFaults()
{
    std::vector<std::string> names;
    for (const halsim::FaultProfile &p : halsim::faultProfiles()) names.push_back(p.name);
    return names;
}

std::vector<std::string> faultsGiven(const std::vector<std::string> &lists)
{
    std::vector<std::string> faults;
    for (const std::string &list : lists)
        for (const std::string &f : parseFaultList(list, halsim::checkFault))
            if (std::find(faults.begin(), faults.end(), f) == faults.end()) faults.push_back(f);
    if (std::string why; !halsim::checkFaults(faults, &why)) throw BadInput("--fault: " + printable(why));
    return faults;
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
        // An IPv6 address goes in brackets, which name resolution does not take.
        bool bracketed = a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']';
        if (bracketed)
            a.host = a.host.substr(1, a.host.size() - 2);
        else if (a.host.find_first_of("[]:") != std::string::npos)
            a.host.clear();
        std::string port = text.substr(colon + 1);
        bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        a.port = digits ? std::stoi(port) : 0;
    }
    if (a.host.empty() || a.port < 1 || a.port > 65535)
        throw BadInput("board \"" + printable(text) +
                       "\": a module behind sockrelay is link:HOST:PORT, the port 1 to 65535, an IPv6 address in "
                       "brackets (link:[::1]:5000)");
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

Record runOne(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options)
{
    Provenance provenance = provenanceNow();
    Record record;
    if (!drivesBoard(index)) {
        record.result = runTest(directoryTests()[index], plan, OnInitZero::Run);
        measureRecord(record, index);
    } else {
        BoardContext board = powerOn(options);
        record = runOnBoard(index, plan, board, OnInitZero::Run);
    }
    record.provenance = provenance;
    record.replay = runReplay(index, plan, options);
    return record;
}

std::string parseThrough(std::string_view name, const Plan &plan)
{
    if (plan.path.empty() && !drivesBoard(findTest(name)))
        throw BadInput("--through " + std::string(name) + ": it drives no board, and the suite runs the board tests");
    for (const PlanInstance &inst : plan.instances)
        if (inst.name == name) return inst.name;
    throw BadInput("--through " + printable(std::string(name)) + ": no instance of that name in plan " +
                   printable(plan.path));
}

SuiteReport runSuite(const BoardOptions &options, const Plan &plan, const std::string &through,
                     const Progress &progress)
{
    struct Step {
        size_t index;
        const PlanInstance *instance;
        std::vector<InputValue> inputs;
    };
    std::vector<Step> steps;
    for (const PlanInstance &inst : plan.instances) {
        size_t index = findTest(inst.test);
        steps.push_back({index, &inst, planInputs(directoryTests()[index], overrideWords(inst))});
        if (through == inst.name) break;
    }

    std::string planArgument = plan.path.empty() ? "" : "--plan " + shellWord(plan.path) + " ";
    SuiteReport suite{powerOn(options), provenanceNow(), "zavrun suite " + planArgument + boardArguments(options)};
    if (!plan.path.empty()) suite.plan = Plan{plan.name, plan.path, plan.description, {}};
    for (const Step &step : steps) {
        if (progress) progress(suite.records.size() + 1, steps.size(), step.instance->name, halsim::boardTimeSeconds());
        suite.records.push_back(runOnBoard(step.index, step.inputs, suite.board, OnInitZero::Skip));
        Record &rec = suite.records.back();
        rec.provenance = suite.provenance;
        if (suite.plan) rec.instance = *step.instance;
        rec.replay = suite.replay + " --through " + shellWord(step.instance->name);
    }
    if (!through.empty()) suite.replay += " --through " + shellWord(through);
    suite.boardSeconds = halsim::boardTimeSeconds();
    return suite;
}

}  // namespace zavrun
