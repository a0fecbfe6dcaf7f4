// Records of runs and suites in JSON, text and JUnit XML; see records.h.
#include "records.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace zavrun {

using zavlimits::Held;
using zavlimits::numberText;

namespace {

// A C text as JSON: null stays null, "" stays "".
Json textOrNull(const char *text)
{
    // The null test has to come first, because a string cannot be built from a null pointer.
    return text == nullptr ? Json(nullptr) : Json(text);
}

}  // namespace

// Keeps the value's own JSON type, so a reader gets numbers, booleans and arrays rather than text.
// An empty array becomes [], where the text forms say "[no buffer]", and a negative number stays
// negative.
Json valueJson(const Value &v)
{
    switch (v.type) {
        case ParamType::Boolean: return v.flag;
        case ParamType::String: return v.text ? Json(*v.text) : Json(nullptr);
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong: return v.number;
        case ParamType::UnsignedIntArray: return v.array;
    }
    // Reached only by a type that no case above lists; such a value is written as null.
    return nullptr;
}

namespace {

Json valuesJson(const std::vector<NamedValue> &values)
{
    // Starting from an object makes an empty list come out as {} rather than null. Values are
    // keyed by name, so if a name occurs twice the later value replaces the earlier one.
    Json out = Json::object();
    for (const NamedValue &nv : values) out[nv.name] = valueJson(nv.value);
    return out;
}

}  // namespace

// Maps three states onto JSON: Open is null, Yes is true and anything else is false. A reader must
// therefore tell null from false to know an undecided limit from a failed one.
Json heldJson(Held held)
{
    return held == Held::Open ? Json(nullptr) : Json(held == Held::Yes);
}

// JSON has no form for NaN or infinity, so these become null just as a missing number does.
Json numberJson(std::optional<double> v)
{
    return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

namespace {

// Builds one object per measured output, keyed by the output's name, with its unit, its overall
// result and the result of each of its limits.
Json measurementsJson(const Record &record)
{
    Json out = Json::object();
    for (const Measurement &m : record.measurements) {
        Json limits = Json::array();
        for (const LimitResult &r : m.limits) {
            Json bounds = Json::array();
            // A bound that is not finite still takes its place in the array, as null, so the
            // positions of the other bounds do not shift.
            for (double b : r.outcome.bounds) bounds.push_back(numberJson(b));
            limits.push_back({{"limit", r.text},
                              {"held", heldJson(r.held)},
                              {"by_verdict", r.byVerdict},
                              {"measured", numberJson(r.outcome.measured)},
                              {"bounds", bounds},
                              {"margin", numberJson(r.outcome.margin)},
                              {"detail", r.outcome.detail.empty() ? Json(nullptr) : Json(r.outcome.detail)}});
        }
        // Without a unit the scale is written as 1.0 rather than null, so a reader can multiply by
        // it without a check.
        out[m.output] = {{"unit", m.unit ? Json(m.unit->unit) : Json(nullptr)},
                         {"scale", m.unit ? m.unit->scale : 1.0},
                         {"held", heldJson(m.held)},
                         {"limits", limits}};
    }
    return out;
}

Json serialsJson(const BoardContext &board)
{
    // Both serials are written as they stand, so an unknown one is "" here, while addSubject turns
    // empty text into null.
    return Json{{"pmt_base", board.baseSerial}, {"flasher", board.flasherSerial}};
}

}  // namespace

std::string summaryOfArray(const std::vector<uint32_t> &a)
{
    // This return also guards the code below, which dereferences the iterators from
    // minmax_element; on an empty array they would point at the end. As an example, {3, 9, 5}
    // gives "[3 values, min 3, max 9]".
    if (a.empty()) return "[no buffer]";
    auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    return "[" + std::to_string(a.size()) + " values, min " + std::to_string(*lo) + ", max " + std::to_string(*hi) +
           "]";
}

namespace {

// Scalar outputs as name=value, arrays by their extent: a suite line's tail.
std::string keyOutputs(const Record &record)
{
    std::string text;
    for (const NamedValue &nv : record.result.outputs) {
        // The unit comes from the record's report; a record without one has its values printed
        // with no unit.
        const zavlimits::Unit *unit = record.report ? record.report->unitOf(nv.name) : nullptr;
        text += text.empty() ? "" : "  ";
        text +=
            nv.name + "=" +
            (nv.value.type == ParamType::UnsignedIntArray ? summaryOfArray(nv.value.array) : valueText(nv.value, unit));
    }
    return text;
}

std::string upper(std::string text)
{
    // std::toupper is undefined for negative values, which a plain char above 127 can be, hence
    // the cast to unsigned char first.
    for (char &ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// Where a run took place: over which link to which board, the main board
// and operator, and the serials of the PMT base and flasher.
std::string boardLines(const BoardContext &board, const Provenance &p)
{
    // subjectText is either empty or a whole line with its own newline, so the PMT base line
    // starts at the left margin in both cases.
    return "on " + (p.link.empty() ? "" : "the link " + p.link + " to ") + boardText(board) + "\n" + subjectText(p) +
           "PMT base " + (board.baseSerial.empty() ? "-" : printable(board.baseSerial)) + ", flasher " +
           (board.flasherSerial.empty() ? "-" : printable(board.flasherSerial)) + "\n";
}

Json optionalJson(const std::string &text)
{
    return text.empty() ? Json(nullptr) : Json(text);
}

// The context every record and a suite's file add: the main board, the
// operator and the link.
void addSubject(Json &j, const Provenance &p)
{
    // suiteJson writes these same three keys itself instead of calling this, so a change to a key
    // or to its null rule has to be made in both places.
    j["serial"] = optionalJson(p.serial);
    j["operator"] = optionalJson(p.operatorName);
    j["link"] = optionalJson(p.link);
}

std::string provenanceLine(const Provenance &p)
{
    return "at " + p.time + " on host " + printable(p.host) + ", revision " + p.revision + "\n";
}

const zavlimits::Unit *unitOf(const Record &record, const std::string &name)
{
    // Null stands both for a record without a report and for a name to which the report gives no
    // unit; valueText accepts null and leaves the unit off.
    return record.report ? record.report->unitOf(name) : nullptr;
}

}  // namespace

std::string versionText(const RunResult &r)
{
    return std::to_string(r.majorVersion) + "." + std::to_string(r.minorVersion);
}

std::string seconds(double s, int decimals)
{
    // The precision is passed as an argument through "%.*f", so seconds(1.5, 6) gives "1.500000".
    // snprintf cuts anything beyond the buffer rather than overrunning it.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, s);
    return text;
}

// Makes text fit for both element content and quoted attributes, which is why both kinds of quote
// are replaced. It must be applied exactly once: a second pass would turn "&lt;" into "&amp;lt;".
std::string escapeMarkup(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // The cast to unsigned char below keeps bytes of 0x80 and above out of the control
            // range, so UTF-8 sequences pass through unchanged.
            default:
                // XML 1.0 forbids most control characters even as references.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r')
                    out += "?";
                else
                    out += c;
        }
    }
    return out;
}

// The full text form of a value, used for records and failure lines. A scalar gets its unit
// through amountText, an array gets it once after the closing bracket.
std::string valueText(const Value &v, const zavlimits::Unit *unit)
{
    std::string suffix = unit ? " " + unit->unit : "";
    switch (v.type) {
        case ParamType::Boolean: return v.flag ? "true" : "false";
        case ParamType::String: return v.text ? "\"" + printable(*v.text) + "\"" : "(null)";
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong:
            // A negative number is shown both as entered and as the 32-bit pattern it becomes: -1
            // is followed by "(stored as 4294967295)", since the cast wraps modulo 2^32.
            if (v.number < 0)
                return amountText(static_cast<double>(v.number), unit) + " (stored as " +
                       std::to_string(static_cast<uint32_t>(v.number)) + ")";
            return amountText(static_cast<double>(v.number), unit);
        case ParamType::UnsignedIntArray: {
            if (v.array.empty()) return "[no buffer]";
            // Up to 32 values are listed in full. A longer array shows its summary and then only
            // the first 16 values with "..." before the bracket, so 33 values print fewer numbers
            // than 32 do.
            size_t shown = v.array.size() <= 32 ? v.array.size() : 16;
            std::string text = v.array.size() <= 32 ? "[" : summaryOfArray(v.array) + " [";
            for (size_t i = 0; i < shown; i++) text += (i ? " " : "") + std::to_string(v.array[i]);
            return text + (shown < v.array.size() ? " ...]" : "]") + suffix;
        }
    }
    return "";
}

// Builds one line from the limit, its result, the measured value, the distance to the bound and
// any detail, leaving out the parts the outcome does not hold.
std::string limitResultText(const LimitResult &limit, const zavlimits::Unit *unit)
{
    const zavlimits::Outcome &o = limit.outcome;
    // The display form of the limit is preferred; the declared text stands in when there is none.
    std::string text = "limit " + (limit.shown.empty() ? limit.text : limit.shown) + ": " + heldText(limit.held);
    if (limit.byVerdict) text += " by the test's verdict (the reported outputs leave it open)";
    // NaN ends the line early, since a margin to it would mean nothing.
    if (o.measured && std::isnan(*o.measured)) return text + ", the measured value is not a number";
    // When the limit is on the output itself, the caller already prints that value beside this
    // text, so only a value derived from it is added here.
    if (o.measured && !limit.onOutput) text += ", measured " + numberText(*o.measured);
    if (o.margin) {
        // The sign of the margin is told by the words "inside" and "beyond", so the amount is
        // printed without it. The output's unit is applied only when the limit is on the output,
        // because another quantity need not share that unit.
        std::string amount = amountText(std::fabs(*o.margin), limit.onOutput ? unit : nullptr);
        text += *o.margin > 0   ? ", " + amount + " inside"
                : *o.margin < 0 ? ", " + amount + " beyond"
                                : ", at the limit";
    }
    if (!o.detail.empty()) text += "; " + o.detail;
    return text;
}

// Collects each measurement that is not a clear Yes, so an Open one is included too. The pointers
// refer into the record, which must outlive the result and keep its measurements unchanged
// meanwhile.
std::vector<const Measurement *> failedMeasurements(const Record &record)
{
    std::vector<const Measurement *> out;
    for (const Measurement &m : record.measurements)
        if (m.held != Held::Yes) out.push_back(&m);
    return out;
}

// Finds an output by name in a linear search; the first match wins and null means there is none.
// The pointer refers into the record and lasts no longer than its outputs do.
const Value *outputValue(const Record &record, const std::string &name)
{
    for (const NamedValue &nv : record.result.outputs)
        if (nv.name == name) return &nv.value;
    return nullptr;
}

std::string skipReason(const RunResult &run)
{
    if (run.verdict != Verdict::Skipped) return "";
    // An error recorded with the skip is more specific than the general hint about set-up, so it
    // takes precedence.
    if (run.error) return *run.error;
    return "the test needs external set-up (its init returned 0); zavrun run " + run.test +
           " --setup-confirmed runs it once the set-up is in place";
}

// Gives a complete line with its newline, or nothing when neither the serial nor the operator is
// known. If just one is known, the other shows as "-".
std::string subjectText(const Provenance &p)
{
    if (p.serial.empty() && p.operatorName.empty()) return "";
    return "main board " + (p.serial.empty() ? "-" : printable(p.serial)) + ", operator " +
           (p.operatorName.empty() ? "-" : printable(p.operatorName)) + "\n";
}

// Gives one line for each limit that did not hold, with the output's value and the limit's result.
// The text summary and the JUnit report both take their failure details from here, so they agree.
std::vector<std::string> failureLines(const Record &record)
{
    std::vector<std::string> lines;
    for (const Measurement *m : failedMeasurements(record)) {
        const zavlimits::Unit *unit = m->unit ? &*m->unit : nullptr;
        const Value *v = outputValue(record, m->output);
        // "?" marks a measurement whose output is not among the reported ones. Arrays appear as a
        // summary even when short, because the value is repeated for every limit that did not
        // hold.
        std::string value = !v ? "?"
                            : v->type == ParamType::UnsignedIntArray
                                ? summaryOfArray(v->array) + (unit ? " " + unit->unit : "")
                                : valueText(*v, unit);
        for (const LimitResult &r : m->limits)
            if (r.held != Held::Yes) lines.push_back(m->output + " = " + value + ", " + limitResultText(r, unit));
    }
    // A test can fail by its own verdict while its declared limits all hold. This line ensures
    // that a failed record yields at least one line, so no failure is reported without a text.
    if (lines.empty() && record.result.verdict == Verdict::Fail)
        lines.push_back(
            "failed, and no declared limit failed" +
            (record.result.error ? " (error holder: " + printable(*record.result.error) + ")" : std::string()));
    return lines;
}

// Counts afresh from the verdicts on each call instead of keeping a tally, so the totals cannot
// drift from the records.
Counts countsOf(const SuiteReport &suite)
{
    Counts c;
    for (const Record &rec : suite.records) {
        switch (rec.result.verdict) {
            case Verdict::Pass: c.pass++; break;
            case Verdict::Fail: c.fail++; break;
            case Verdict::Skipped: c.skipped++; break;
        }
    }
    return c;
}

std::string jsonText(const Json &json)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw and lose the whole report over one bad byte.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json describeJson(ZAV_DESCRIPTOR *descriptor, const zavlimits::Report &report)
{
    Json params = Json::array();
    for (ZAV_PARAM *p : paramsOf(descriptor)) {
        // The name goes in directly and must not be null; the other text fields may be, and null
        // then stays distinct from "".
        params.push_back({{"name", p->name},
                          {"class", textOrNull(p->class_)},
                          {"type", textOrNull(p->type)},
                          {"maxValue", textOrNull(p->maxValue)},
                          {"minValue", textOrNull(p->minValue)},
                          {"defValue", textOrNull(p->defValue)},
                          {"arraySize", textOrNull(p->arraySize)}});
    }
    Json units = Json::object();
    for (const zavlimits::Unit &u : report.units) units[u.param] = {{"unit", u.unit}, {"scale", u.scale}};
    // Limits form a list rather than an object keyed by output, because one output may have
    // several of them.
    Json limits = Json::array();
    for (const zavlimits::Limit &l : report.limits)
        limits.push_back({{"output", l.output}, {"limit", zavlimits::limitText(l)}});
    return Json{{"name", descriptor->name},
                {"desc", textOrNull(descriptor->desc)},
                {"majorVersion", descriptor->majorVersion},
                {"minorVersion", descriptor->minorVersion},
                {"fpgaDependencies", descriptor->fpgaDependencies},
                {"nParams", descriptor->nParams},
                {"params", params},
                {"units", units},
                {"limits", limits}};
}

std::string describeText(ZAV_DESCRIPTOR *descriptor, bool drivesBoard, const zavlimits::Report &report)
{
    // Null prints as a bare - and an empty string as a quoted "", a difference the note under the
    // table explains.
    auto show = [](const char *t) { return t == nullptr ? std::string("-") : "\"" + std::string(t) + "\""; };
    std::ostringstream o;
    o << descriptor->name << " " << descriptor->majorVersion << "." << descriptor->minorVersion << ": "
      << (descriptor->desc ? descriptor->desc : "") << "\n"
      << "fpgaDependencies " << descriptor->fpgaDependencies << ", " << descriptor->nParams << " parameters, "
      << (drivesBoard ? "drives the board" : "runs on the host alone (no board)") << "\n";
    char line[512];
    std::snprintf(line, sizeof line, "%-3s %-30s %-7s %-17s %-19s %-9s %-17s %s\n", "#", "name", "class", "type", "max",
                  "min", "default", "size");
    o << line;
    std::vector<ZAV_PARAM *> params = paramsOf(descriptor);
    for (size_t i = 0; i < params.size(); i++) {
        const ZAV_PARAM *p = params[i];
        // Numbering starts at 1. The strings made by show live until the end of this whole
        // statement, so their c_str pointers stay valid during the call.
        std::snprintf(line, sizeof line, "%-3zu %-30s %-7s %-17s %-19s %-9s %-17s %s\n", i + 1, p->name,
                      p->class_ ? p->class_ : "-", p->type ? p->type : "-", show(p->maxValue).c_str(),
                      show(p->minValue).c_str(), show(p->defValue).c_str(), p->arraySize ? p->arraySize : "-");
        o << line;
    }
    o << "(- is null: no bound applies; \"\" is no bound on that side)\n";
    // A second pass, after the table, adds notes on what may be entered. Only inputs of the two
    // unsigned integer types can get one.
    for (ZAV_PARAM *p : params) {
        if (!isInput(*p)) continue;
        ParamType t = paramType(*p);
        if (t != ParamType::UnsignedInt && t != ParamType::UnsignedLong) continue;
        // A declaration that cannot be read as a range throws BadInput; its message is printed in
        // place of the note, so the rest of the description still appears.
        try {
            std::string range = rangeText(*p);
            // A signed input always gets its note. An unsigned one gets it only when its declared
            // maximum lies above what is allowed, as the table would then mislead; a maximum that
            // gives no number counts as 0.
            if (isSigned(*p))
                o << p->name << ": enter " << range
                  << "; a negative value reaches the test as its 32-bit two's complement (-1 arrives as "
                     "4294967295)\n";
            else if (parseBound(*p, p->maxValue).value_or(0) > allowedRange(*p).hi)
                o << p->name << ": enter " << range << "\n";
        } catch (const BadInput &e) {
            o << e.what() << "\n";
        }
    }
    if (!report.units.empty() || !report.limits.empty()) o << "units and limits:\n";
    for (ZAV_PARAM *p : params) {
        const zavlimits::Unit *u = report.unitOf(p->name);
        std::vector<const zavlimits::Limit *> limits = report.limitsOf(p->name);
        if (u == nullptr && limits.empty()) continue;
        o << "  " << p->name << ": ";
        // A scale of 1 needs no explanation, since a count then equals an amount in the unit; any
        // other scale is spelled out as the worth of one count.
        if (u == nullptr)
            o << "no unit";
        else if (u->scale == 1)
            o << u->unit;
        else
            o << u->unit << " (a count is " << numberText(u->scale) << " " << u->unit << ")";
        for (const zavlimits::Limit *l : limits) o << "; limit " << zavlimits::limitText(*l);
        o << "\n";
    }
    return o.str();
}

// Writes the whole record for machine reading. Values that do not apply are present as null rather
// than left out, so a reader can rely on the same keys in every record.
Json recordJson(const Record &record)
{
    const RunResult &r = record.result;
    Json j{{"test", r.test},
           {"description", r.description},
           {"version", versionText(r)},
           {"source", record.board ? "virtual" : "host"}};
    if (record.board) {
        j["board"] = record.board->board;
        j["seed"] = record.board->seed;
        j["faults"] = record.board->faults;
        j["model_version"] = record.board->modelVersion;
        j["board_serials"] = serialsJson(*record.board);
        j["board_time_s"] = record.boardSeconds;
    } else {
        // A host run has no board, so the keys set in the branch above are set to null here. A key
        // added there belongs in this list as well.
        for (const char *field : {"board", "seed", "faults", "model_version", "board_serials", "board_time_s"})
            j[field] = nullptr;
    }
    j["time"] = record.provenance.time;
    j["host"] = record.provenance.host;
    j["revision"] = record.provenance.revision;
    addSubject(j, record.provenance);
    j["replay"] = record.replay;
    j["inputs"] = valuesJson(r.inputs);
    j["outputs"] = valuesJson(r.outputs);
    j["measurements"] = measurementsJson(record);
    Json failed = Json::array();
    for (const Measurement *m : failedMeasurements(record)) failed.push_back(m->output);
    j["failed_outputs"] = failed;
    j["verdict"] = verdictText(r.verdict);
    j["init_result"] = r.initResult ? 1 : 0;
    j["wall_time_s"] = r.wallSeconds;
    j["error"] = r.error ? Json(*r.error) : Json(nullptr);
    // skipReason gives "" for a run that was not skipped, which becomes null here.
    j["skip_reason"] = optionalJson(skipReason(r));
    return j;
}

std::string boardText(const BoardContext &board)
{
    std::string faults;
    for (const auto &f : board.faults) faults += (faults.empty() ? "" : ",") + f;
    return "virtual board \"" + board.board + "\", seed " + std::to_string(board.seed) +
           ", faults: " + (faults.empty() ? "none" : faults) + ", model " + board.modelVersion;
}

std::string recordText(const Record &record)
{
    const RunResult &r = record.result;
    const Provenance &p = record.provenance;
    std::ostringstream o;
    o << r.test << " " << versionText(r) << ": " << r.description << "\n"
      << (record.board ? boardLines(*record.board, p)
                       : "on the host (drives no board)" + (p.link.empty() ? "" : ", over the link " + p.link) + "\n" +
                             subjectText(p))
      << provenanceLine(p);
    std::vector<std::string> failures = failureLines(record);
    if (!failures.empty()) o << "failed:\n";
    // The replay command is repeated on each line, so that a line copied on its own still tells
    // how to run the test again.
    for (const std::string &line : failures) o << "  " << line << "; replay: " << record.replay << "\n";
    o << "inputs:" << (r.inputs.empty() ? " none\n" : "\n");
    for (const NamedValue &nv : r.inputs)
        o << "  " << nv.name << " = " << valueText(nv.value, unitOf(record, nv.name)) << "\n";
    // A skipped test leaves out the whole outputs section, heading included.
    if (r.verdict != Verdict::Skipped) {
        o << "outputs:" << (r.outputs.empty() ? " none\n" : "\n");
        for (size_t i = 0; i < r.outputs.size(); i++) {
            const NamedValue &nv = r.outputs[i];
            const zavlimits::Unit *unit = unitOf(record, nv.name);
            o << "  " << nv.name << " = " << valueText(nv.value, unit) << "\n";
            // Measurements are matched to outputs by position here, while failureLines matches
            // them by name, so both lists must keep the same order. The size check allows for a
            // record with fewer measurements than outputs.
            if (i < record.measurements.size())
                for (const LimitResult &l : record.measurements[i].limits)
                    o << "      " << limitResultText(l, unit) << "\n";
        }
    }
    if (r.error) o << "error holder: " << printable(*r.error) << "\n";
    o << "verdict: " << upper(verdictText(r.verdict));
    if (r.verdict == Verdict::Skipped) o << ", " << printable(skipReason(r));
    o << " (init " << (r.initResult ? 1 : 0) << ", wall " << seconds(r.wallSeconds, 6) << " s";
    // Board time is shown only for a run on a board, for example "(init 1, wall 0.012000 s, board
    // time 0.500000 s)".
    if (record.board) o << ", board time " << seconds(record.boardSeconds, 6) << " s";
    o << ")\nreplay: " << record.replay << "\n";
    return o.str();
}

Json suiteJson(const SuiteReport &suite)
{
    Counts c = countsOf(suite);
    Json tests = Json::array();
    // Each test is embedded as its complete record, so it can be read without the suite's fields
    // around it.
    for (const Record &rec : suite.records) tests.push_back(recordJson(rec));
    return Json{{"source", "virtual"},
                {"board", suite.board.board},
                {"seed", suite.board.seed},
                {"faults", suite.board.faults},
                {"model_version", suite.board.modelVersion},
                {"board_serials", serialsJson(suite.board)},
                {"time", suite.provenance.time},
                {"host", suite.provenance.host},
                {"revision", suite.provenance.revision},
                {"serial", optionalJson(suite.provenance.serial)},
                {"operator", optionalJson(suite.provenance.operatorName)},
                {"link", optionalJson(suite.provenance.link)},
                {"replay", suite.replay},
                {"board_time_s", suite.boardSeconds},
                {"summary", {{"pass", c.pass}, {"fail", c.fail}, {"skipped", c.skipped}}},
                {"tests", tests}};
}

namespace {

// Text cut to `columns` characters, "..." marking the cut.
std::string fitted(const std::string &text, size_t columns)
{
    // The dots count towards the width: with 10 columns, "abcdefghijkl" becomes "abcdefg...". The
    // width must be at least 3, because the subtraction is unsigned and would wrap below that.
    return text.size() <= columns ? text : text.substr(0, columns - 3) + "...";
}

}  // namespace

// Prints a line per test, then the totals, the full skip reasons and the overall result, followed
// by the details of any failures. The verbose form adds wall times and leaves the test lines
// uncut.
std::string suiteText(const SuiteReport &suite, bool verbose)
{
    std::ostringstream o;
    o << "suite " << boardLines(suite.board, suite.provenance) << provenanceLine(suite.provenance) << "tests:\n";
    for (const Record &rec : suite.records) {
        const RunResult &r = rec.result;
        char head[160];
        if (verbose)
            std::snprintf(head, sizeof head, "  %-24s %-7s wall %8.3f s  board %9.3f s  ", r.test.c_str(),
                          verdictText(r.verdict), r.wallSeconds, rec.boardSeconds);
        else
            std::snprintf(head, sizeof head, "  %-24s %-7s %8.3f s  ", r.test.c_str(), verdictText(r.verdict),
                          rec.boardSeconds);
        std::string line = head + (r.verdict == Verdict::Skipped ? printable(skipReason(r)) : keyOutputs(rec));
        // For a skipped test the error is already the skip reason, so adding it again would print
        // it twice.
        if (r.error && r.verdict != Verdict::Skipped) line += "  error holder: " + printable(*r.error);
        o << (verbose ? line : fitted(line, kTextColumns)) << "\n";
    }
    Counts c = countsOf(suite);
    o << c.pass << " passed, " << c.fail << " failed, " << c.skipped << " skipped; board time "
      << seconds(suite.boardSeconds) << " s\n";
    // The skip reasons are given again in full, since the test lines above may have been cut to
    // the column width.
    for (const Record &rec : suite.records)
        if (rec.result.verdict == Verdict::Skipped)
            o << "skipped " << rec.result.test << ": " << printable(skipReason(rec.result)) << "\n";
    // Skipped tests do not count as run: with 10 records of which 2 were skipped, a clean result
    // reads "8 of 8 tests run passed".
    size_t ran = suite.records.size() - static_cast<size_t>(c.skipped);
    // Only failures decide the result, so a suite in which every test was skipped also ends here,
    // with "0 of 0".
    if (c.fail == 0) {
        o << "PASS: " << c.pass << " of " << ran << " tests run passed\n";
        return o.str();
    }
    o << "FAIL: " << c.fail << " of " << ran << " tests run failed\n";
    for (const Record &rec : suite.records) {
        if (rec.result.verdict != Verdict::Fail) continue;
        o << "  " << rec.result.test << " (replay: " << rec.replay << ")\n";
        for (const std::string &line : failureLines(rec)) o << "    " << line << "\n";
    }
    return o.str();
}

// Writes the suite as a single testsuite element with one testcase per record. Every text that
// comes from the data goes through escapeMarkup, which anything added here must do too.
std::string suiteJUnit(const SuiteReport &suite)
{
    Counts c = countsOf(suite);
    double wall = 0;
    // The time attribute is the sum of the tests' wall times; board time has no attribute of its
    // own and goes into a property.
    for (const Record &rec : suite.records) wall += rec.result.wallSeconds;
    std::string faults;
    for (const auto &f : suite.board.faults) faults += (faults.empty() ? "" : ",") + f;
    std::ostringstream o;
    // Only the value is escaped, so the name must be a literal without markup characters.
    auto property = [&o](const char *name, const std::string &value, const char *indent) {
        o << indent << "<property name=\"" << name << "\" value=\"" << escapeMarkup(value) << "\"/>\n";
    };
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuite name=\"zavrun suite\" tests=\"" << suite.records.size() << "\" failures=\"" << c.fail
      << "\" errors=\"0\" skipped=\"" << c.skipped << "\" time=\"" << seconds(wall, 6) << "\" timestamp=\""
      << escapeMarkup(suite.provenance.time) << "\" hostname=\"" << escapeMarkup(suite.provenance.host) << "\">\n"
      << "  <properties>\n";
    const char *in = "    ";
    property("source", "virtual", in);
    property("board", boardText(suite.board), in);
    property("seed", std::to_string(suite.board.seed), in);
    property("faults", faults.empty() ? "none" : faults, in);
    property("model_version", suite.board.modelVersion, in);
    property("pmt_base_serial", suite.board.baseSerial, in);
    property("flasher_serial", suite.board.flasherSerial, in);
    property("revision", suite.provenance.revision, in);
    property("board_time_s", seconds(suite.boardSeconds, 6), in);
    // The serial, operator and link properties are left out when unknown, whereas the two board
    // serials above are written even when empty.
    if (!suite.provenance.serial.empty()) property("serial", suite.provenance.serial, in);
    if (!suite.provenance.operatorName.empty()) property("operator", suite.provenance.operatorName, in);
    if (!suite.provenance.link.empty()) property("link", suite.provenance.link, in);
    property("replay", suite.replay, in);
    o << "  </properties>\n";
    for (const Record &rec : suite.records) {
        const RunResult &r = rec.result;
        o << "  <testcase classname=\"" << escapeMarkup(testFamily(r.test)) << "\" name=\"" << escapeMarkup(r.test)
          << "\" time=\"" << seconds(r.wallSeconds, 6) << "\">\n    <properties>\n";
        property("replay", rec.replay, "      ");
        property("board_time_s", seconds(rec.boardSeconds, 6), "      ");
        o << "    </properties>\n";
        if (r.verdict == Verdict::Fail) {
            std::vector<std::string> lines = failureLines(rec);
            // The same lines are joined in two ways: with "; " for the message, since XML parsers
            // turn line breaks in an attribute into spaces, and one per line for the element's
            // body.
            std::string message, body;
            for (const std::string &line : lines) {
                message += (message.empty() ? "" : "; ") + line;
                body += line + "\n";
            }
            // Escaping comes after joining, so each character is escaped once and the body's line
            // breaks are kept.
            o << "    <failure message=\"" << escapeMarkup(message) << "\" type=\"limit\">"
              << escapeMarkup(body + "replay: " + rec.replay) << "</failure>\n";
        }
        if (r.verdict == Verdict::Skipped) o << "    <skipped message=\"" << escapeMarkup(skipReason(r)) << "\"/>\n";
        // Each testcase carries its full text record whatever the verdict, so the inputs and
        // outputs of passed tests can be read from the report as well.
        o << "    <system-out>" << escapeMarkup(recordText(rec)) << "</system-out>\n  </testcase>\n";
    }
    o << "</testsuite>\n";
    return o.str();
}

}  // namespace zavrun
