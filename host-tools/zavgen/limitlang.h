// The report statements of a test declaration: the unit of an output, the
// limits its verdict checks and how an array output is plotted, and the
// small expression language limits are written in. zavgen checks them when
// it generates a test; the runner parses the same text again to show and
// evaluate them. Nothing here affects the generated module.
//
//   unit  "OUTPUT" "UNIT" [SCALE]
//   limit "OUTPUT" [SUBJECT] OP BOUND [OP BOUND]
//   limit "OUTPUT" RULE(ARG, ...)
//   plot  "OUTPUT" waveform|histogram|curve "X LABEL" "X UNIT" [FIRST [STEP]]
//
// docs/runner.md describes the statements, operators, functions and rules.
#ifndef ZAVGEN_LIMITLANG_H
#define ZAVGEN_LIMITLANG_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavlimits {

// A statement that cannot be used; the message says what is wrong.
struct DeclError {
    std::string message;
};

// A declaration's quoted text starting at `line[i]` (the opening quote),
// a backslash taking the next character as it is; `i` ends past the
// closing quote. DeclError for a text never closed.
std::string readQuoted(std::string_view line, size_t &i);

// What a statement may refer to: one parameter of the test's table.
struct ParamInfo {
    std::string name;
    bool output = false;
    bool array = false;
    bool text = false;  // a "string" parameter: never part of an expression
};

enum class Op { Add, Sub, Mul, Div, Lt, Le, Gt, Ge, Eq, Ne };

// An expression: a number, a parameter, a negation, a binary operation or
// a call of a function (or rule) by name.
struct Expr {
    enum class Kind { Number, Name, Neg, Binary, Call } kind = Kind::Number;
    double number = 0;
    std::string name;  // Name: the parameter; Call: the function
    Op op = Op::Add;   // Binary
    std::vector<Expr> args;
};

struct Check {
    Op op;  // a comparison
    Expr bound;
};

// One limit of an output: either comparisons of a subject (the output's own
// value unless one is written) with one or two bounds, or a named rule.
struct Limit {
    std::string output;
    std::optional<Expr> subject;
    std::vector<Check> checks;
    std::optional<Expr> rule;
};

struct Unit {
    std::string param;
    std::string unit;
    double scale = 1;  // one count of the parameter is `scale` units
};

enum class PlotKind { Waveform, Histogram, Curve };

struct Plot {
    std::string output;
    PlotKind kind = PlotKind::Waveform;
    std::string xLabel, xUnit;
    double first = 0, step = 1;  // x of element i is first + i * step
};

struct Report {
    std::vector<Unit> units;
    std::vector<Limit> limits;
    std::vector<Plot> plots;

    const Unit *unitOf(std::string_view param) const;
    const Plot *plotOf(std::string_view output) const;
    std::vector<const Limit *> limitsOf(std::string_view output) const;
};

// True for "unit", "limit" and "plot".
bool isReportKeyword(std::string_view word);

// Parses one statement (the whole line, keyword first) into `report`,
// checking every name against `params`. Throws DeclError.
void parseStatement(std::string_view line, const std::vector<ParamInfo> &params, Report &report);

// Every statement of `text`, one a line (blank lines and '#' comments
// skipped). Throws DeclError naming the line's statement.
Report parseReport(std::string_view text, const std::vector<ParamInfo> &params);

// The limit as text: "wave_floor_amplitude <= 59", "400 < x <= 699",
// "k_sigma_outliers(a, b)".
std::string limitText(const Limit &limit);
// The same with each comparison's bound written as `bounds` gives it (one
// text per check): "1140 V < real_hv_output < 1260 V".
std::string limitText(const Limit &limit, const std::vector<std::string> &bounds);
// Whether an expression is a number as written ("59", "-100"), no parameter.
bool isConstant(const Expr &expr);

// Values the expressions of one run see: every numeric or boolean
// parameter as a number, every array output as its elements.
struct Bindings {
    std::map<std::string, double, std::less<>> scalars;
    std::map<std::string, const std::vector<uint32_t> *, std::less<>> arrays;
};

// Whether a limit held: Open where the outputs cannot decide it (a rule over
// truncated outputs whose exact values the test alone knew).
enum class Held { Yes, No, Open };

struct Outcome {
    Held held = Held::Open;
    std::optional<double> measured;  // the subject's value; none for a rule
    std::vector<double> bounds;      // each check's bound, in order
    std::vector<double> margins;     // each check's margin, in order
    std::optional<double> margin;    // to the nearest bound: >= 0 inside, < 0 beyond
    std::string detail;              // a rule: what it compared
};

// Evaluates `limit` on `values`. A value that is not a number (a histogram
// with fewer than two entries) fails every comparison.
Outcome evaluate(const Limit &limit, const Bindings &values);

// A comparison as written: "<", "<=", ">", ">=", "==", "!=" (and "+", "-",
// "*", "/" for arithmetic).
const char *opText(Op op);

// A number as the reports print it: whole numbers without decimals, others
// with up to 6 significant digits.
std::string numberText(double value);

}  // namespace zavlimits

#endif
