// Runs on the virtual board: one test, the suite, fault coverage; see runs.h.
#include "runs.h"

#include "hal_sim/board_control.h"
#include "zavKit.h"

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
    // Seeding again before each test makes its draws from rand independent of how many the tests
    // before it on the same board took.
    std::srand(randSeedOf(board.seed));
    // The board's clock runs on from test to test in a suite, so a test's own time is the
    // difference of two readings.
    double before = halsim::boardTimeSeconds();
    Record record{runTest(directoryTests()[index], plan, onInitZero), board};
    record.boardSeconds = halsim::boardTimeSeconds() - before;
    // The limits are evaluated on record.result, so this has to follow the run.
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
            // The number is held unsigned, so a signed parameter is cast back first: 4294967295 is
            // written as -1, the form an operator would type.
            return isSigned(*v.param) ? std::to_string(static_cast<int32_t>(v.number)) : std::to_string(v.number);
        case ParamType::UnsignedIntArray: break;
    }
    return "";
}

}  // namespace

Provenance provenanceNow(const BoardOptions &options)
{
    Provenance p;
    p.serial = options.serial;
    p.operatorName = options.operatorName;
    if (isLinkBoard(options.board)) p.link = options.board;
    // The time is taken in UTC and written with a trailing Z, so times recorded on hosts in
    // different zones compare directly.
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    p.time = text;
    // The buffer starts zeroed and gethostname is given one byte less than its size, so the text
    // stays terminated even if a long name is cut. On failure the host keeps its default.
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0) p.host = host;
    p.revision = buildRevision();
    return p;
}

void measureRecord(Record &record, size_t index)
{
    // The record keeps a pointer to the directory's report, not a copy, and measure dereferences
    // it, so it is set first.
    record.report = &reportOf(index);
    record.measurements = measure(record.result, *record.report);
}

std::string boardArguments(const BoardOptions &options)
{
    // Seed 7 with the faults a and b on the virtual board gives "--board sim --seed 7 --fault
    // a,b". The faults are joined before quoting, so the shell passes them on as one word.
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
    // Planning with no override words yields the defaults, in the same parameter order as `plan`,
    // so the two lists can be compared position by position.
    std::vector<InputValue> defaults = planInputs(d, {});
    std::string text = "zavrun run " + shellWord(d->name);
    for (size_t i = 0; i < plan.size() && i < defaults.size(); i++) {
        std::string value = inputText(plan[i]);
        // Values are compared as the text that would be typed, and name=value is quoted as a
        // whole, so a value with spaces stays one argument.
        if (value != inputText(defaults[i])) text += " " + shellWord(std::string(plan[i].param->name) + "=" + value);
    }
    // A host-only test runs on no board, so board arguments would say nothing about its run.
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

std::vector<std::string> faultsGiven(const std::vector<std::string> &lists)
{
    // With "--fault a,b --fault b,c" the result is a, b, c: each list is parsed by itself, and a
    // fault already collected is passed over.
    std::vector<std::string> faults;
    for (const std::string &list : lists)
        for (const std::string &f : parseFaultList(list, halsim::checkFault))
            if (std::find(faults.begin(), faults.end(), f) == faults.end()) faults.push_back(f);
    // parseFaultList looks at one list at a time, so the merged set is checked once more for
    // faults that cannot stand together across options. This comes after repeats are dropped, so
    // naming the same fault twice is no error.
    if (std::string why; !halsim::checkFaults(faults, &why)) throw BadInput("--fault: " + printable(why));
    return faults;
}

bool isLinkBoard(std::string_view board)
{
    // substr clamps to the length of the view, so a name shorter than the prefix compares unequal
    // instead of throwing.
    return board.substr(0, 5) == "link:";
}

LinkAddress parseLinkAddress(std::string_view board)
{
    std::string text(board);
    // The last colon is the one before the port; searching from the end leaves the colons of an
    // IPv6 address to the host. In "link:[::1]:5000" it is at index 10, so the host part is
    // "[::1]" and the port "5000".
    size_t colon = text.rfind(':');
    LinkAddress a;
    // Index 4 is the colon of "link:" itself. In "link:host" it is the last one, so there is no
    // port, the host stays empty and the check at the end refuses the text.
    if (isLinkBoard(board) && colon > 4) {
        a.host = text.substr(5, colon - 5);
        // An IPv6 address goes in brackets, which name resolution does not take.
        bool bracketed = a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']';
        // Brackets are stripped from "[::1]". A host with a stray bracket or colon, as in
        // "link:::1:5000", is ambiguous, so it is emptied to fall into the common error below.
        if (bracketed)
            a.host = a.host.substr(1, a.host.size() - 2);
        else if (a.host.find_first_of("[]:") != std::string::npos)
            a.host.clear();
        std::string port = text.substr(colon + 1);
        // At most five digits are accepted, so stoi sees no more than 99999 and cannot overflow.
        // Anything else becomes port 0, which the range check refuses.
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
        // Called for its check alone: it throws on a bad address, and the board keeps the text as
        // given.
        if (text != "sim") parseLinkAddress(text);
        return std::string(text);
    }
    throw BadInput("unknown board \"" + printable(std::string(text)) +
                   "\" (sim, the virtual board, or link:HOST:PORT, a module behind sockrelay)");
}

std::string shellWord(const std::string &word)
{
    // The parameter is unsigned char because isalnum is undefined for negative values, which a
    // plain char may hold for bytes above 0x7F.
    auto plain = [](unsigned char c) {
        return std::isalnum(c) || std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
    };
    // An empty word must not pass as plain, since unquoted it would vanish from the command line;
    // it comes out as '' below.
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return word;
    bool control = std::any_of(word.begin(), word.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    if (!control) {
        std::string out = "'";
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    std::string out = "$'";
    char esc[8];
    for (unsigned char c : word) {
        // Inside $'...' a backslash starts an escape, so it needs escaping here, unlike in plain
        // single quotes.
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // Two digits are always written, so a newline becomes \x0a and a digit following it in
            // the word is not read as part of the escape. Bytes from 0x80 up pass through
            // unchanged, which keeps UTF-8 text readable.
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
    // A zero init result means the test asked for set-up; if it was not skipped after that, it ran
    // because the caller chose OnInitZero::Run.
    return !run.initResult && run.verdict != Verdict::Skipped;
}

Record runOne(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options, OnInitZero onInitZero)
{
    // Taken before the run, so the recorded time is that of the start.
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
    // Whether --setup-confirmed belongs in the replay depends on the result, so the command is
    // built after the run.
    record.replay = runReplay(index, plan, options, setupConfirmed(record.result));
    return record;
}

bool needsSetup(size_t index, std::string *reason)
{
    ZAV_DESCRIPTOR *d = directoryTests()[index];
    // Cleared first so that a message found afterwards comes from this init and not from an
    // earlier call. The text is copied into `reason`, which must not be null, before the holder is
    // cleared again for the next user.
    clearError();
    bool asks = d->initPt(d) == 0;
    const char *message = zavErrorMessage();
    *reason = message ? message : "";
    clearError();
    return asks;
}

std::string parseThrough(std::string_view name, const Plan &plan)
{
    // An empty path marks the default plan, whose instances are board tests. A host-only test is
    // caught here to get its own message instead of being reported as unknown.
    if (plan.path.empty() && !drivesBoard(findTest(name)))
        throw BadInput("--through " + std::string(name) + ": it drives no board, and the suite runs the board tests");
    for (const PlanInstance &inst : plan.instances)
        if (inst.name == name) return inst.name;
    throw BadInput("--through " + printable(std::string(name)) + ": no instance of that name in plan " +
                   printable(plan.path));
}

std::string parseSerial(std::string_view text)
{
    std::string shown = "--serial \"" + printable(std::string(text)) + "\"";
    if (text.empty()) throw BadInput("--serial needs the main board's serial");
    if (text.size() > kSerialMaxBytes)
        throw BadInput(shown + " is too long: a serial has at most " + std::to_string(kSerialMaxBytes) + " characters");
    // This also refuses bytes above 0x7F: where char is signed they are negative and fall below
    // the space, where it is unsigned they lie above '~'.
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
    // Text that printable would change holds something it has to escape, so equality is the test
    // for control characters.
    if (printable(std::string(text)) != text) throw BadInput(shown + ": a name holds no control characters");
    return std::string(text);
}

std::vector<std::string> parseTestList(std::string_view option, std::string_view text, const Plan &plan)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The bound includes text.size(), so a trailing comma or an empty text yields one last empty
    // name and is refused. For "a,b" start goes 0, 2, 4, and 4 ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string name(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        std::string shown = std::string(option) + " " + printable(std::string(text));
        if (name.empty()) throw BadInput(shown + ": an empty test name");
        bool known = false;
        for (const PlanInstance &inst : plan.instances) known = known || inst.name == name || inst.test == name;
        // For the default plan findTest tells a name that does not exist from a test that drives
        // no board, so each gets its own message, with the option put in front.
        if (!known && plan.path.empty()) {
            size_t index;
            try {
                index = findTest(name);
            } catch (const BadInput &e) {
                throw BadInput(shown + ": " + e.what());
            }
            if (!drivesBoard(index))
                throw BadInput(shown + ": " + name + " drives no board, and the suite runs the board tests");
        }
        if (!known)
            throw BadInput(shown + ": " + printable(name) + " is no instance or test of plan " + printable(plan.path));
        if (contains(names, name)) throw BadInput(shown + ": " + name + " is named twice");
        names.push_back(name);
    }
    return names;
}

bool selected(const SuiteSelection &selection, const std::string &name, const std::string &test)
{
    // A name in a list matches the instance or its test, so naming a test covers all its
    // instances. `skip` wins where both lists match.
    auto names = [&](const std::vector<std::string> &list) { return contains(list, name) || contains(list, test); };
    return (selection.only.empty() || names(selection.only)) && !names(selection.skip);
}

void checkSelection(const SuiteSelection &selection, const Plan &plan)
{
    // Checked before the search for any selected instance, so a left-out --through is named even
    // when nothing else would run.
    for (const PlanInstance &inst : plan.instances)
        if (inst.name == selection.through && !selected(selection, inst.name, inst.test))
            throw BadInput("--through " + selection.through + ": --only or --skip leaves that test out");
    for (const PlanInstance &inst : plan.instances)
        if (selected(selection, inst.name, inst.test)) return;
    throw BadInput(selection.only.empty() ? "--skip leaves no test to run" : "--only and --skip leave no test to run");
}

std::string selectionArguments(const SuiteSelection &selection)
{
    std::string text;
    // Each option text carries its own leading space, so the result can be appended directly to a
    // command.
    for (const auto &[option, names] : {std::pair{" --only ", &selection.only}, std::pair{" --skip ", &selection.skip}})
        if (!names->empty()) {
            std::string list;
            for (const std::string &name : *names) list += (list.empty() ? "" : ",") + name;
            text += option + shellWord(list);
        }
    return text;
}

std::vector<SuiteStep> suiteSteps(const Plan &plan, const SuiteSelection &selection)
{
    std::vector<SuiteStep> steps;
    for (const PlanInstance &inst : plan.instances) {
        // A left-out instance is passed over before the --through comparison, so stopping relies
        // on checkSelection having refused a `through` that is not selected.
        if (!selected(selection, inst.name, inst.test)) continue;
        size_t index = findTest(inst.test);
        // The step points into plan.instances, so the plan must outlive the steps and stay
        // unchanged meanwhile.
        steps.push_back({index, &inst, planInputs(directoryTests()[index], overrideWords(inst))});
        if (selection.through == inst.name) break;
    }
    return steps;
}

SuiteReport suiteStarted(const BoardContext &board, const BoardOptions &options, const Plan &plan,
                         const SuiteSelection &selection)
{
    std::string planArgument = plan.path.empty() ? "" : "--plan " + shellWord(plan.path) + " ";
    SuiteReport suite{board, provenanceNow(options),
                      "zavrun suite " + planArgument + boardArguments(options) + selectionArguments(selection)};
    // The instances are left empty because the records carry theirs. addStep takes the presence of
    // suite.plan as the sign that a plan file is run.
    if (!plan.path.empty()) suite.plan = Plan{plan.name, plan.path, plan.description, {}};
    return suite;
}

void addStep(SuiteReport &suite, Record record, const SuiteStep &step)
{
    record.provenance = suite.provenance;
    if (suite.plan) record.instance = *step.instance;
    // Built on the suite's replay before finishSuite adds its own --through; in the other order
    // the command would hold two.
    record.replay = suite.replay + " --through " + shellWord(step.instance->name);
    suite.records.push_back(std::move(record));
}

void finishSuite(SuiteReport &suite, const SuiteSelection &selection, double boardSeconds)
{
    if (!selection.through.empty()) suite.replay += " --through " + shellWord(selection.through);
    suite.boardSeconds = boardSeconds;
}

SuiteReport runSuite(const BoardOptions &options, const Plan &plan, const SuiteSelection &selection,
                     const Progress &progress)
{
    // Planned before powerOn, so bad inputs throw while no board has been powered and no test has
    // run.
    std::vector<SuiteStep> steps = suiteSteps(plan, selection);
    SuiteReport suite = suiteStarted(powerOn(options), options, plan, selection);
    for (const SuiteStep &step : steps) {
        // An empty std::function throws when called, so a suite without a progress callback skips
        // it. The position is the count of records so far plus one, as each step adds one record.
        if (progress) progress(suite.records.size() + 1, steps.size(), step.instance->name, halsim::boardTimeSeconds());
        addStep(suite, runOnBoard(step.index, step.inputs, suite.board, OnInitZero::Skip), step);
    }
    // The suite's time is the clock's reading at the end, not the sum over the records.
    finishSuite(suite, selection, halsim::boardTimeSeconds());
    return suite;
}

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace zavrun
