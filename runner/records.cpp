// Records of runs and suites in JSON, text, JUnit XML and HTML; see records.h.
#include "records.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace zavrun {

namespace {

// A C text as JSON: null stays null, "" stays "".
Json textOrNull(const char *text)
{
    // A Json cannot be built from a null char pointer, because the library would read a string
    // through it, so null is caught first.
    return text == nullptr ? Json(nullptr) : Json(text);
}

// Gives each parameter type its natural JSON form: a boolean, a string or null, a number, or an
// array of numbers. Callers reach it through valuesJson.
Json valueJson(const Value &v)
{
    switch (v.type) {
        case ParamType::Boolean: return v.flag;
        case ParamType::String: return v.text ? Json(*v.text) : Json(nullptr);
        // Both integer types share the signed number, so -1 is written as -1; the note on its
        // stored form appears only in valueText.
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong: return v.number;
        case ParamType::UnsignedIntArray: return v.array;
    }
    // Reached only by a type outside the cases above. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point at a new one.
    return nullptr;
}

Json valuesJson(const std::vector<NamedValue> &values)
{
    // Starting from an explicit object makes an empty list come out as {} and not null. Keys keep
    // the order of the vector, and a repeated name would overwrite the earlier value.
    Json out = Json::object();
    for (const NamedValue &nv : values) out[nv.name] = valueJson(nv.value);
    return out;
}

// "1.0" from the descriptor's two version numbers.
std::string versionText(const RunResult &r)
{
    return std::to_string(r.majorVersion) + "." + std::to_string(r.minorVersion);
}

// Seconds with a fixed number of decimals.
std::string seconds(double s, int decimals = 3)
{
    // The buffer bounds the result, as snprintf cuts what does not fit. The value is rounded to
    // the decimals asked for: seconds(2.5) gives "2.500" and seconds(2.5, 6) gives "2.500000".
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, s);
    return text;
}

std::string summaryOfArray(const std::vector<uint32_t> &a)
{
    // This test must stay first: on an empty range minmax_element returns the end iterator twice,
    // and that may not be dereferenced below.
    if (a.empty()) return "[no buffer]";
    auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    // For {5, 1, 9} this reads "[3 values, min 1, max 9]".
    return "[" + std::to_string(a.size()) + " values, min " + std::to_string(*lo) + ", max " + std::to_string(*hi) +
           "]";
}

// A value for the operator; arrays longer than 32 are summarised and
// their first 16 values shown.
std::string valueText(const Value &v)
{
    switch (v.type) {
        case ParamType::Boolean: return v.flag ? "true" : "false";
        // A null string shows as (null) without quotes, so it differs both from "" and from a
        // string holding that very text.
        case ParamType::String: return v.text ? "\"" + *v.text + "\"" : "(null)";
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong:
            // A negative number is shown with the 32-bit value it becomes, taken modulo 2^32: -1
            // reads "-1 (stored as 4294967295)".
            if (v.number < 0)
                return std::to_string(v.number) + " (stored as " + std::to_string(static_cast<uint32_t>(v.number)) +
                       ")";
            return std::to_string(v.number);
        case ParamType::UnsignedIntArray: {
            if (v.array.empty()) return "[no buffer]";
            // With 32 values all are listed in one pair of brackets. With 33 the text is the
            // summary, then the first 16 values and " ...]". The three conditions on the size must
            // agree, or the closing bracket would not match the list.
            size_t shown = v.array.size() <= 32 ? v.array.size() : 16;
            std::string text = v.array.size() <= 32 ? "[" : summaryOfArray(v.array) + " [";
            for (size_t i = 0; i < shown; i++) text += (i ? " " : "") + std::to_string(v.array[i]);
            return text + (shown < v.array.size() ? " ...]" : "]");
        }
    }
    return "";
}

// Scalar outputs as name=value, arrays by their extent: a suite line's tail.
std::string keyOutputs(const RunResult &r)
{
    std::string text;
    for (const NamedValue &nv : r.outputs) {
        // The separator goes before every entry but the first, so the line has no trailing space
        // and no outputs give an empty text.
        text += text.empty() ? "" : " ";
        // Arrays go to summaryOfArray and not to valueText, which would list up to 32 values and
        // swell a line meant to be scanned.
        text += nv.name + "=" +
                (nv.value.type == ParamType::UnsignedIntArray ? summaryOfArray(nv.value.array) : valueText(nv.value));
    }
    return text;
}

// Text safe inside XML or HTML element content and attributes.
std::string escapeMarkup(const std::string &text)
{
    std::string out;
    // One pass over the input into a new string: the ampersands of the entities added here are not
    // looked at again, so "a<b" becomes "a&lt;b" and nothing is escaped twice. Text that is
    // already escaped must not be passed in.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
            // be negative there, compare below 0x20 and turn into question marks. With it they
            // pass through unchanged.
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

struct Counts {
    int pass = 0, fail = 0, skipped = 0;
};

// Tallies the records by verdict. The suite reports take their totals from here, so their figures
// agree for the same suite.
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

// Why a skipped test did not run.
constexpr const char *kSkipReason = "init returned 0: the test needs external set-up";

// An array output drawn as a polyline scaled to its own extent.
std::string svgPlot(const std::string &name, const std::vector<uint32_t> &a)
{
    // The padding keeps the line off the frame: the drawing area runs from 4 to 636 across and
    // from 4 to 196 down.
    constexpr double kW = 640, kH = 200, kPad = 4;
    // The array must hold at least one value, since both iterators are dereferenced; htmlValues
    // checks this before it calls.
    auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    // A flat array has no extent, and a span of 1 avoids dividing by zero; its line then runs
    // along the bottom at y 196.
    double span = *hi > *lo ? double(*hi - *lo) : 1.0;
    // The points are spread evenly over the width. A single point would divide by zero, so its
    // step is 0 and it stands at the left edge.
    double step = a.size() > 1 ? (kW - 2 * kPad) / double(a.size() - 1) : 0;
    std::ostringstream o;
    o << "<figure><figcaption>" << escapeMarkup(name) << ": " << a.size() << " points, min " << *lo << ", max " << *hi
      << "</figcaption>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kW << "\" height=\"" << kH
      << "\" viewBox=\"0 0 " << kW << " " << kH << "\"><rect width=\"" << kW << "\" height=\"" << kH
      << "\" fill=\"#fafafa\" stroke=\"#ccc\"/><polyline fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1\" points=\"";
    for (size_t i = 0; i < a.size(); i++) {
        double x = kPad + step * double(i);
        // SVG counts y downwards, hence the subtraction from the bottom. For {10, 20, 30} the span
        // is 20 and the points are 4.0,196.0 then 320.0,100.0 then 636.0,4.0.
        double y = kH - kPad - (double(a[i]) - double(*lo)) / span * (kH - 2 * kPad);
        // The scaling keeps both coordinates inside the picture, so the longest point, such as "
        // 636.0,196.0", takes 12 characters and fits easily.
        char pt[48];
        std::snprintf(pt, sizeof pt, "%s%.1f,%.1f", i ? " " : "", x, y);
        o << pt;
    }
    o << "\"/></svg></figure>\n";
    return o.str();
}

// Writes the values as a table and the arrays once more as plots. The title goes in unescaped, so
// it must be plain text, as the literals passed by suiteHtml are.
std::string htmlValues(const char *title, const std::vector<NamedValue> &values)
{
    std::ostringstream o;
    o << "<h4>" << title << "</h4>\n<table><tr><th>name</th><th>value</th></tr>\n";
    for (const NamedValue &nv : values)
        o << "<tr><td>" << escapeMarkup(nv.name) << "</td><td>" << escapeMarkup(valueText(nv.value)) << "</td></tr>\n";
    o << "</table>\n";
    // A second pass, because the figures belong after the closed table and not between its rows.
    // Empty arrays are left out, as svgPlot needs at least one value.
    for (const NamedValue &nv : values)
        if (nv.value.type == ParamType::UnsignedIntArray && !nv.value.array.empty())
            o << svgPlot(nv.name, nv.value.array);
    return o.str();
}

}  // namespace

Json describeJson(ZAV_DESCRIPTOR *descriptor)
{
    // An explicit array makes a descriptor without parameters come out as [] and not null.
    Json params = Json::array();
    for (ZAV_PARAM *p : paramsOf(descriptor)) {
        // Each inner pair starts with a string, which makes the library build an object. The name
        // is passed without textOrNull, so it must not be null, while the other texts may be.
        params.push_back({{"name", p->name},
                          {"class", textOrNull(p->class_)},
                          {"type", textOrNull(p->type)},
                          {"maxValue", textOrNull(p->maxValue)},
                          {"minValue", textOrNull(p->minValue)},
                          {"defValue", textOrNull(p->defValue)},
                          {"arraySize", textOrNull(p->arraySize)}});
    }
    // nParams is the number stored in the descriptor, whereas params holds what paramsOf returned.
    return Json{{"name", descriptor->name},
                {"desc", textOrNull(descriptor->desc)},
                {"majorVersion", descriptor->majorVersion},
                {"minorVersion", descriptor->minorVersion},
                {"fpgaDependencies", descriptor->fpgaDependencies},
                {"nParams", descriptor->nParams},
                {"params", params}};
}

std::string describeText(ZAV_DESCRIPTOR *descriptor, bool drivesBoard)
{
    // Quotes tell an empty bound, shown as "", from a null one, shown as a bare dash; the legend
    // below the table explains the two to the operator.
    auto show = [](const char *t) { return t == nullptr ? std::string("-") : "\"" + std::string(t) + "\""; };
    std::ostringstream o;
    o << descriptor->name << " " << descriptor->majorVersion << "." << descriptor->minorVersion << ": "
      << (descriptor->desc ? descriptor->desc : "") << "\n"
      << "fpgaDependencies " << descriptor->fpgaDependencies << ", " << descriptor->nParams << " parameters, "
      << (drivesBoard ? "drives the board" : "runs on the host alone (no board)") << "\n";
    char line[512];
    // The heading uses the same column widths as the row format below, so a width changed in one
    // must be changed in the other.
    std::snprintf(line, sizeof line, "%-3s %-30s %-7s %-17s %-19s %-9s %-17s %s\n", "#", "name", "class", "type", "max",
                  "min", "default", "size");
    o << line;
    std::vector<ZAV_PARAM *> params = paramsOf(descriptor);
    for (size_t i = 0; i < params.size(); i++) {
        const ZAV_PARAM *p = params[i];
        // Rows are numbered from 1. The strings returned by show are temporaries that live until
        // the end of this statement, so their c_str() pointers hold for the call but must not be
        // kept beyond it.
        std::snprintf(line, sizeof line, "%-3zu %-30s %-7s %-17s %-19s %-9s %-17s %s\n", i + 1, p->name,
                      p->class_ ? p->class_ : "-", p->type ? p->type : "-", show(p->maxValue).c_str(),
                      show(p->minValue).c_str(), show(p->defValue).c_str(), p->arraySize ? p->arraySize : "-");
        o << line;
    }
    o << "(- is null: no bound applies; \"\" is no bound on that side)\n";
    // A second pass puts the notes under the finished table. Only inputs of the two integer types
    // can get one.
    for (ZAV_PARAM *p : params) {
        if (!isInput(*p)) continue;
        ParamType t = paramType(*p);
        if (t != ParamType::UnsignedInt && t != ParamType::UnsignedLong) continue;
        // The bounds are stored as text. A BadInput raised while they are worked out becomes a
        // line of the description, and the loop goes on with the next parameter, so one bad bound
        // does not cost the operator the table.
        try {
            std::string range = rangeText(*p);
            // A signed parameter always gets its note. An unsigned one gets a line only when its
            // stored maximum lies above what allowedRange accepts; a missing maximum counts as 0
            // in that comparison.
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
    return o.str();
}

Json recordJson(const Record &record)
{
    const RunResult &r = record.result;
    // Whether the record holds a board decides the source here and the board fields below. The
    // order of assignment is the order in the file, as Json keeps insertion order.
    Json j{{"test", r.test},
           {"description", r.description},
           {"version", versionText(r)},
           {"source", record.board ? "virtual" : "host"}};
    if (record.board) {
        j["board"] = record.board->board;
        j["seed"] = record.board->seed;
        j["faults"] = record.board->faults;
        j["model_version"] = record.board->modelVersion;
        j["board_time_s"] = record.boardSeconds;
    } else {
        // A host test writes the same keys as a board test, in the same order but with null, so a
        // reader can rely on their presence.
        j["board"] = nullptr;
        j["seed"] = nullptr;
        j["faults"] = nullptr;
        j["model_version"] = nullptr;
        j["board_time_s"] = nullptr;
    }
    j["inputs"] = valuesJson(r.inputs);
    j["outputs"] = valuesJson(r.outputs);
    j["verdict"] = verdictText(r.verdict);
    // Written as the number 1 or 0, not as a JSON boolean.
    j["init_result"] = r.initResult ? 1 : 0;
    j["wall_time_s"] = r.wallSeconds;
    // An unset error becomes null, while an error that is set but empty stays "".
    j["error"] = r.error ? Json(*r.error) : Json(nullptr);
    return j;
}

std::string boardText(const BoardContext &board)
{
    std::string faults;
    // Joins the faults with commas and no spaces: two faults a and b give "faults: a,b", and an
    // empty list reads "none".
    for (const auto &f : board.faults) faults += (faults.empty() ? "" : ",") + f;
    return "virtual board \"" + board.board + "\", seed " + std::to_string(board.seed) +
           ", faults: " + (faults.empty() ? "none" : faults) + ", model " + board.modelVersion;
}

std::string recordText(const Record &record)
{
    const RunResult &r = record.result;
    std::ostringstream o;
    o << r.test << " " << versionText(r) << ": " << r.description << "\n"
      << (record.board ? "on " + boardText(*record.board) : std::string("on the host (drives no board)")) << "\n";
    o << "inputs:" << (r.inputs.empty() ? " none\n" : "\n");
    for (const NamedValue &nv : r.inputs) o << "  " << nv.name << " = " << valueText(nv.value) << "\n";
    // A skipped test did not run, so the outputs section is left out altogether; "outputs: none"
    // is kept for a test that ran and has no outputs.
    if (r.verdict != Verdict::Skipped) {
        o << "outputs:" << (r.outputs.empty() ? " none\n" : "\n");
        for (const NamedValue &nv : r.outputs) o << "  " << nv.name << " = " << valueText(nv.value) << "\n";
    }
    if (r.error) o << "error holder: " << *r.error << "\n";
    // The text is copied because the loop below changes it in place.
    std::string verdict = verdictText(r.verdict);
    // toupper is defined only for values of unsigned char and EOF, hence the cast before the call.
    for (char &ch : verdict) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The bracket opened here is closed after the optional board time. Six decimals keep runs of a
    // few microseconds from reading as zero.
    o << "verdict: " << verdict << " (init " << (r.initResult ? 1 : 0) << ", wall " << seconds(r.wallSeconds, 6)
      << " s";
    if (record.board) o << ", board time " << seconds(record.boardSeconds, 6) << " s";
    o << ")\n";
    return o.str();
}

Json suiteJson(const SuiteReport &suite)
{
    Counts c = countsOf(suite);
    Json tests = Json::array();
    for (const Record &rec : suite.records) tests.push_back(recordJson(rec));
    // The board time is the suite's own figure, not a sum over the records. The source is fixed
    // here, while each test's record works out its own.
    return Json{{"source", "virtual"},
                {"board", suite.board.board},
                {"seed", suite.board.seed},
                {"faults", suite.board.faults},
                {"model_version", suite.board.modelVersion},
                {"board_time_s", suite.boardSeconds},
                {"summary", {{"pass", c.pass}, {"fail", c.fail}, {"skipped", c.skipped}}},
                {"tests", tests}};
}

std::string suiteText(const SuiteReport &suite)
{
    std::ostringstream o;
    o << "suite on " << boardText(suite.board) << "\n";
    for (const Record &rec : suite.records) {
        const RunResult &r = rec.result;
        // Only the fixed columns go through this buffer. Outputs and error text can be of any
        // length and are streamed directly after it.
        char head[160];
        // A test name shorter than 24 characters is padded; a longer one is not cut at that width
        // but pushes the columns after it to the right.
        std::snprintf(head, sizeof head, "  %-24s %-7s wall %8.3f s  board %9.3f s  ", r.test.c_str(),
                      verdictText(r.verdict), r.wallSeconds, rec.boardSeconds);
        o << head << (r.verdict == Verdict::Skipped ? kSkipReason : keyOutputs(r));
        if (r.error) o << "  error holder: " << *r.error;
        o << "\n";
    }
    Counts c = countsOf(suite);
    o << c.pass << " passed, " << c.fail << " failed, " << c.skipped << " skipped; board time "
      << seconds(suite.boardSeconds) << " s\n";
    return o.str();
}

std::string suiteJUnit(const SuiteReport &suite)
{
    Counts c = countsOf(suite);
    // The suite's time attribute is the sum of the tests' wall times. Board time is a different
    // clock and is given as a property.
    double wall = 0;
    for (const Record &rec : suite.records) wall += rec.result.wallSeconds;
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuite name=\"zavrun suite\" tests=\"" << suite.records.size() << "\" failures=\"" << c.fail
      << "\" errors=\"0\" skipped=\"" << c.skipped << "\" time=\"" << seconds(wall, 6) << "\">\n"
      << "  <properties>\n"
      << "    <property name=\"source\" value=\"virtual\"/>\n"
      << "    <property name=\"board\" value=\"" << escapeMarkup(boardText(suite.board)) << "\"/>\n"
      << "    <property name=\"seed\" value=\"" << suite.board.seed << "\"/>\n"
      << "    <property name=\"model_version\" value=\"" << escapeMarkup(suite.board.modelVersion) << "\"/>\n"
      << "    <property name=\"board_time_s\" value=\"" << seconds(suite.boardSeconds, 6) << "\"/>\n"
      << "  </properties>\n";
    for (const Record &rec : suite.records) {
        const RunResult &r = rec.result;
        o << "  <testcase classname=\"zav\" name=\"" << escapeMarkup(r.test) << "\" time=\""
          << seconds(r.wallSeconds, 6) << "\">\n";
        // The message is the test's own error text where it set one, else a fixed phrase. The body
        // carries the key outputs, so a failure can be judged without opening the full record.
        if (r.verdict == Verdict::Fail)
            o << "    <failure message=\"" << escapeMarkup(r.error ? *r.error : "test returned fail") << "\">"
              << escapeMarkup(keyOutputs(r)) << "</failure>\n";
        // The reason goes in without escaping because the constant holds no markup characters; one
        // added to it would have to be escaped here.
        if (r.verdict == Verdict::Skipped) o << "    <skipped message=\"" << kSkipReason << "\"/>\n";
        // Every test, passed or not, carries its full text record, the same text recordText gives
        // for a single run.
        o << "    <system-out>" << escapeMarkup(recordText(rec)) << "</system-out>\n  </testcase>\n";
    }
    o << "</testsuite>\n";
    return o.str();
}

std::string suiteHtml(const SuiteReport &suite)
{
    Counts c = countsOf(suite);
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>zavrun suite</title>\n"
      << "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin:.5em 0}"
         "td,th{border:1px solid #ccc;padding:2px 8px;text-align:left;font-family:monospace}"
         ".pass{color:#176b1c}.fail{color:#b00020;font-weight:bold}.skipped{color:#8a6d00}"
         "figure{margin:.5em 0}</style></head><body>\n"
      << "<h1>zavrun suite</h1>\n<p>" << escapeMarkup(boardText(suite.board)) << "; board time "
      << seconds(suite.boardSeconds) << " s</p>\n<p>" << c.pass << " passed, " << c.fail << " failed, " << c.skipped
      << " skipped</p>\n<h2>Summary</h2>\n<table><tr><th>test</th><th>verdict</th><th>wall s</th><th>board s</th>"
         "<th>error holder</th></tr>\n";
    for (const Record &rec : suite.records) {
        const RunResult &r = rec.result;
        // The link works only while its target equals the id of the heading written in the second
        // loop, so both use the escaped test name. The verdict text doubles as the CSS class that
        // colours the cell.
        o << "<tr><td><a href=\"#" << escapeMarkup(r.test) << "\">" << escapeMarkup(r.test) << "</a></td><td class=\""
          << verdictText(r.verdict) << "\">" << verdictText(r.verdict) << "</td><td>" << seconds(r.wallSeconds, 6)
          << "</td><td>" << seconds(rec.boardSeconds, 6) << "</td><td>"
          << escapeMarkup(r.verdict == Verdict::Skipped ? kSkipReason : r.error.value_or("")) << "</td></tr>\n";
    }
    o << "</table>\n";
    for (const Record &rec : suite.records) {
        const RunResult &r = rec.result;
        o << "<h3 id=\"" << escapeMarkup(r.test) << "\">" << escapeMarkup(r.test) << " " << versionText(r) << ": "
          << escapeMarkup(r.description) << " <span class=\"" << verdictText(r.verdict) << "\">"
          << verdictText(r.verdict) << "</span></h3>\n";
        o << htmlValues("inputs", r.inputs);
        // Inputs are shown for skipped tests too, but outputs only for tests that ran.
        if (r.verdict != Verdict::Skipped) o << htmlValues("outputs", r.outputs);
    }
    o << "</body></html>\n";
    return o.str();
}

}  // namespace zavrun
