// Report statements and their expressions; see limitlang.h.
#include "limitlang.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zavlimits {

namespace {

// Parses the unit, limit and plot statements of a test report, checks them against the declared
// parameters, and evaluates and prints the limits. A statement goes through tokenize into a
// Parser, whose recursive descent builds Expr trees and checks names, argument counts and the use
// of arrays on the way; the finished pieces collect in a Report. Later evaluate walks a limit's
// trees with the measured values, and limitText turns the same trees back into text. Evaluation
// leans on the parser's checks and does not repeat them. Bad input throws DeclError, while a
// missing value becomes this not-a-number constant, with which no comparison holds.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// ---- Tokens ---------------------------------------------------------------

struct Token {
    enum class Kind { End, Quoted, Ident, Number, Symbol } kind = Kind::End;
    std::string text;
    double number = 0;
};

// '=' and '!' are in the set although neither is an operator alone, so that tokenize can refuse
// them with a message that points to == and !=.
bool isSymbolStart(char c)
{
    return std::string_view("()+-*/<>=!,").find(c) != std::string_view::npos;
}

// Splits one line into tokens and closes the list with an End token, also for a blank line. The
// Parser depends on that last token: it can look at the current token without checking for the end
// of the list.
std::vector<Token> tokenize(std::string_view line)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // A comment runs to the end of the line. A '#' inside quotes does not get here, because
        // readQuoted takes the quoted text whole.
        if (c == '#') break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            i++;
            continue;
        }
        Token t;
        if (c == '"') {
            t.kind = Token::Kind::Quoted;
            t.text = readQuoted(line, i);
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            t.kind = Token::Kind::Ident;
            while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
                t.text += line[i++];
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            t.kind = Token::Kind::Number;
            size_t start = i;
            // Takes letters along with the digits, so that 12abc is refused as one bad number
            // instead of splitting into 12 and a name. A sign belongs to the number just after e
            // or E: 1e-3 is one token, 1-3 is three. The first character is a digit or a point, so
            // line[i - 1] is still inside the number.
            while (i < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '.' ||
                    ((line[i] == '+' || line[i] == '-') && (line[i - 1] == 'e' || line[i - 1] == 'E'))))
                i++;
            t.text = std::string(line.substr(start, i - start));
            char *end = nullptr;
            t.number = std::strtod(t.text.c_str(), &end);
            // strtod must use up the whole text, which refuses 1.2.3, and the value must be
            // finite, which refuses 1e999.
            if (end != t.text.c_str() + t.text.size() || !std::isfinite(t.number))
                throw DeclError{"'" + t.text + "' is not a number"};
        } else if (isSymbolStart(c)) {
            t.kind = Token::Kind::Symbol;
            t.text = c;
            // Takes the longer operator first, so <= does not become < followed by a stray =.
            if (i + 1 < line.size() && line[i + 1] == '=' && std::string_view("<>=!").find(c) != std::string_view::npos)
                t.text += line[++i];
            i++;
            if (t.text == "=" || t.text == "!") throw DeclError{"'" + t.text + "' is not an operator (== and != are)"};
        } else {
            throw DeclError{std::string("unexpected character '") + c + "'"};
        }
        out.push_back(t);
    }
    out.push_back(Token{});
    return out;
}

const struct {
    const char *text;
    Op op;
} kComparisons[] = {{"<", Op::Lt}, {"<=", Op::Le}, {">", Op::Gt}, {">=", Op::Ge}, {"==", Op::Eq}, {"!=", Op::Ne}};

// Gives the comparison operator a token stands for, or nothing. The parser also uses it as the
// test for where an expression ends and a bound begins. A quoted "<" is a name, not an operator,
// hence the check of the kind.
std::optional<Op> comparison(const Token &t)
{
    if (t.kind != Token::Kind::Symbol) return std::nullopt;
    for (const auto &c : kComparisons)
        if (t.text == c.text) return c.op;
    return std::nullopt;
}

}  // namespace

std::string readQuoted(std::string_view line, size_t &i)
{
    std::string text;
    for (i++; i < line.size();) {
        char d = line[i++];
        if (d == '"') return text;
        if (d == '\\' && i < line.size()) d = line[i++];
        text += d;
    }
    throw DeclError{"unterminated quoted text"};
}

const char *opText(Op op)
{
    switch (op) {
        case Op::Add: return "+";
        case Op::Sub: return "-";
        case Op::Mul: return "*";
        case Op::Div: return "/";
        case Op::Lt: return "<";
        case Op::Le: return "<=";
        case Op::Gt: return ">";
        case Op::Ge: return ">=";
        case Op::Eq: return "==";
        case Op::Ne: return "!=";
    }
    return "?";
}

namespace {

// Counts as a comparison whatever is not one of the four arithmetic operators, so a new arithmetic
// operator must be added here, or precedence would rank it with the comparisons.
bool isComparison(Op op)
{
    return op != Op::Add && op != Op::Sub && op != Op::Mul && op != Op::Div;
}

// ---- Functions and rules --------------------------------------------------

// What a function takes: one array or several numbers (min, max), a fixed
// count of numbers, or one array.
enum class Takes { ArrayOrNumbers, Numbers, Array };

// What the parser needs to know to check a call. The values are computed elsewhere: a new plain
// function also needs a branch in callNumber, without which it evaluates to not a number.
struct Function {
    const char *name;
    Takes takes;
    size_t count;  // Numbers: how many
    // Evaluate hands any limit that has a rule to kSigmaOutliers, so a second rule would need a
    // choice by name there.
    bool rule;     // a rule: stands alone as a limit
};

const Function kFunctions[] = {
    {"min", Takes::ArrayOrNumbers, 0, false}, {"max", Takes::ArrayOrNumbers, 0, false},
    {"abs", Takes::Numbers, 1, false},        {"floor", Takes::Numbers, 1, false},
    {"trunc", Takes::Numbers, 1, false},      {"single", Takes::Numbers, 1, false},
    {"if", Takes::Numbers, 3, false},         {"hist_mean", Takes::Array, 1, false},
    {"hist_rms", Takes::Array, 1, false},     {"k_sigma_outliers", Takes::Numbers, 5, true},
};

// Returns null for an unknown name. Parser::call refuses such names, so later code may follow the
// pointer for any Call node the parser built.
const Function *findFunction(std::string_view name)
{
    for (const Function &f : kFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

std::string functionNames()
{
    std::string names;
    for (const Function &f : kFunctions) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// ---- Parser ---------------------------------------------------------------

class Parser {
public:
    // Takes over the tokens but keeps a reference to the parameters, which must outlive the
    // parser.
    Parser(std::vector<Token> tokens, const std::vector<ParamInfo> &params) : t_(std::move(tokens)), params_(params) {}

    const Token &peek() const { return t_[at_]; }
    // Stays on the End token once it is reached, so reading past the end yields End again and at_
    // remains a valid index.
    Token next() { return t_[at_ < t_.size() - 1 ? at_++ : at_]; }
    bool atEnd() const { return peek().kind == Token::Kind::End; }
    bool isSymbol(const char *s) const { return peek().kind == Token::Kind::Symbol && peek().text == s; }

    void expectEnd(const char *after)
    {
        if (!atEnd()) throw DeclError{"unexpected '" + peek().text + "' after " + after};
    }

    std::string quoted(const char *what)
    {
        if (peek().kind != Token::Kind::Quoted) throw DeclError{std::string("expected ") + what + " in double quotes"};
        return next().text;
    }

    // Looks a parameter up by its exact name and returns null when there is none; with duplicates
    // the first one counts.
    const ParamInfo *param(std::string_view name) const
    {
        for (const ParamInfo &p : params_)
            if (p.name == name) return &p;
        return nullptr;
    }

    const ParamInfo &declared(const std::string &name, const char *statement) const
    {
        const ParamInfo *p = param(name);
        if (p == nullptr)
            throw DeclError{std::string(statement) + " names \"" + name + "\", no parameter declared above"};
        return *p;
    }

    // An array can appear in an expression as a bare name and in no other form; calls and
    // operators yield numbers. The lookup is not checked for null because name() creates Name
    // nodes for declared parameters alone.
    bool isArray(const Expr &e) const { return e.kind == Expr::Kind::Name && param(e.name)->array; }

    void needNumber(const Expr &e, const char *where) const
    {
        if (isArray(e))
            throw DeclError{"\"" + e.name + "\" is an array: " + where + " takes a number (min(" + e.name + "), max(" +
                            e.name + ") ...)"};
    }

    // comparison := additive [CMP additive]
    Expr expression()
    {
        // Takes at most one comparison. In (a < b < c) the second < is left over and the caller
        // reports a missing ')'. A lone array passes through unrefused, since min, max and the
        // histogram functions take one as an argument.
        Expr left = additive();
        if (auto op = comparison(peek())) {
            next();
            Expr right = additive();
            needNumber(left, "a comparison");
            needNumber(right, "a comparison");
            return binary(*op, std::move(left), std::move(right));
        }
        return left;
    }

    // Loops instead of recursing on the right, which groups from the left: 8 - 3 - 2 becomes (8 -
    // 3) - 2, which is 3, not 7. multiplicative does the same one level down, so * and / bind
    // tighter.
    Expr additive()
    {
        Expr left = multiplicative();
        while (isSymbol("+") || isSymbol("-")) {
            Op op = next().text == "+" ? Op::Add : Op::Sub;
            Expr right = multiplicative();
            left = arithmetic(op, std::move(left), std::move(right));
        }
        return left;
    }

    Expr multiplicative()
    {
        Expr left = unary();
        while (isSymbol("*") || isSymbol("/")) {
            Op op = next().text == "*" ? Op::Mul : Op::Div;
            Expr right = unary();
            left = arithmetic(op, std::move(left), std::move(right));
        }
        return left;
    }

    // Binds tighter than * and /, so -a * b is (-a) * b, and may repeat, as in --a.
    Expr unary()
    {
        if (isSymbol("-")) {
            next();
            Expr operand = unary();
            needNumber(operand, "'-'");
            // Folds the sign into a literal, so -5 is a Number node and not a Neg over one;
            // isConstant then sees it as a plain number.
            if (operand.kind == Expr::Kind::Number) {
                operand.number = -operand.number;
                return operand;
            }
            Expr e{Expr::Kind::Neg};
            e.args.push_back(std::move(operand));
            return e;
        }
        return primary();
    }

    Expr primary()
    {
        Token t = next();
        switch (t.kind) {
            case Token::Kind::Number: return Expr{Expr::Kind::Number, t.number};
            case Token::Kind::Quoted: return name(t.text);
            case Token::Kind::Ident:
                // A word is a function just when '(' follows, so a parameter that shares a
                // function's name can still be used. The quoted form reaches parameters whose
                // names are not plain words.
                if (isSymbol("(")) return call(t.text);
                return name(t.text);
            case Token::Kind::Symbol:
                if (t.text == "(") {
                    Expr inner = expression();
                    if (!isSymbol(")")) throw DeclError{"missing ')'"};
                    next();
                    return inner;
                }
                throw DeclError{"unexpected '" + t.text + "'"};
            case Token::Kind::End: break;
        }
        throw DeclError{"the expression ends too early"};
    }

    // The one place where Name nodes are made for parsed expressions. It refuses undeclared and
    // string parameters, so the rest of the parser can look the name up again without a null
    // check.
    Expr name(const std::string &text)
    {
        const ParamInfo *p = param(text);
        if (p == nullptr) throw DeclError{"no parameter \"" + text + "\" in this test"};
        if (p->text) throw DeclError{"\"" + text + "\" is a string: expressions take numbers"};
        Expr e{Expr::Kind::Name};
        e.name = text;
        return e;
    }

    Expr call(const std::string &fname)
    {
        const Function *f = findFunction(fname);
        if (f == nullptr) throw DeclError{"unknown function \"" + fname + "\" (known: " + functionNames() + ")"};
        next();  // '('
        Expr e{Expr::Kind::Call};
        e.name = fname;
        // An empty list is let through here and refused by checkArguments. After a comma another
        // expression must follow, so min(a,) fails on the ')' in primary.
        if (!isSymbol(")")) {
            while (true) {
                e.args.push_back(expression());
                if (isSymbol(",")) {
                    next();
                    continue;
                }
                break;
            }
        }
        if (!isSymbol(")")) throw DeclError{"missing ')' after the arguments of " + fname};
        next();
        checkArguments(*f, e);
        return e;
    }

    // Refuses calls that evaluation could not handle, which lets callNumber index its arguments
    // directly. For min and max, one array or several numbers pass, as in min(h) or min(a, 3); a
    // single number and a mix of arrays and numbers do not.
    void checkArguments(const Function &f, const Expr &e) const
    {
        const std::string name = f.name;
        switch (f.takes) {
            case Takes::ArrayOrNumbers:
                if (e.args.size() == 1 && isArray(e.args[0])) return;
                if (e.args.size() >= 2 &&
                    std::none_of(e.args.begin(), e.args.end(), [&](const Expr &a) { return isArray(a); }))
                    return;
                throw DeclError{name + " takes one array or two or more numbers"};
            case Takes::Array:
                if (e.args.size() == 1 && isArray(e.args[0])) return;
                throw DeclError{name + " takes one array output"};
            case Takes::Numbers:
                if (e.args.size() != f.count)
                    throw DeclError{name + " takes " + std::to_string(f.count) + " number" + (f.count == 1 ? "" : "s")};
                for (const Expr &a : e.args) needNumber(a, f.name);
                return;
        }
    }

    Expr arithmetic(Op op, Expr left, Expr right) const
    {
        needNumber(left, opText(op));
        needNumber(right, opText(op));
        return binary(op, std::move(left), std::move(right));
    }

    // The left operand is args[0] and the right one args[1]; exprText and eval read them in that
    // order.
    static Expr binary(Op op, Expr left, Expr right)
    {
        Expr e{Expr::Kind::Binary};
        e.op = op;
        e.args.push_back(std::move(left));
        e.args.push_back(std::move(right));
        return e;
    }

private:
    std::vector<Token> t_;
    size_t at_ = 0;
    const std::vector<ParamInfo> &params_;
};

// A rule anywhere but as a whole limit is refused.
void refuseNestedRules(const Expr &e, bool top)
{
    // The top flag holds for the root alone, since the recursion passes false. A subject or a
    // bound is checked with false from the start, so a rule cannot be compared with anything
    // either.
    if (e.kind == Expr::Kind::Call && !top && findFunction(e.name)->rule)
        throw DeclError{e.name + " is a rule: it stands alone as a limit"};
    for (const Expr &a : e.args) refuseNestedRules(a, false);
}

// Reads a unit statement: the quoted name, the quoted unit and an optional scale. A unit such as
// "mV" 1000 sets the scale to 1000. The entry is added last, so a refused statement leaves the
// report as it was.
void parseUnit(Parser &p, Report &report)
{
    std::string name = p.quoted("the parameter's name");
    p.declared(name, "unit");
    if (report.unitOf(name)) throw DeclError{"\"" + name + "\" has a unit already"};
    Unit u{name, p.quoted("the unit")};
    if (u.unit.empty()) throw DeclError{"the unit of \"" + name + "\" is empty"};
    // A minus sign is a separate Symbol token, so a negative scale does not enter this branch and
    // is refused by expectEnd; the check inside catches 0.
    if (p.peek().kind == Token::Kind::Number) {
        u.scale = p.next().number;
        if (!(u.scale > 0)) throw DeclError{"the scale of \"" + name + "\" must be above 0"};
    }
    p.expectEnd("the unit");
    report.units.push_back(u);
}

// Reads a plot statement: an array output, the plot kind, the x label and unit, then optionally
// the x of the first element and the step. The step may be negative but not 0, which would put all
// elements at the same x.
void parsePlot(Parser &p, Report &report)
{
    std::string name = p.quoted("the output's name");
    const ParamInfo &param = p.declared(name, "plot");
    if (!param.output || !param.array) throw DeclError{"plot: \"" + name + "\" is not an array output"};
    if (report.plotOf(name)) throw DeclError{"\"" + name + "\" has a plot already"};
    Plot plot{name};
    Token kind = p.next();
    if (kind.text == "waveform")
        plot.kind = PlotKind::Waveform;
    else if (kind.text == "histogram")
        plot.kind = PlotKind::Histogram;
    else if (kind.text == "curve")
        plot.kind = PlotKind::Curve;
    else
        throw DeclError{"plot kind must be waveform, histogram or curve, not '" + kind.text + "'"};
    plot.xLabel = p.quoted("the x axis label");
    plot.xUnit = p.quoted("the x axis unit (\"\" for none)");
    // The tokenizer splits -5 into '-' and 5, and no expression parser runs here to join them, so
    // the sign is taken by hand.
    auto number = [&](const char *what) {
        bool negative = p.isSymbol("-");
        if (negative) p.next();
        if (p.peek().kind != Token::Kind::Number) throw DeclError{std::string("expected ") + what + " (a number)"};
        double v = p.next().number;
        return negative ? -v : v;
    };
    if (!p.atEnd()) plot.first = number("the x of the first element");
    if (!p.atEnd()) plot.step = number("the x step between elements");
    if (plot.step == 0) throw DeclError{"the x step of \"" + name + "\" cannot be 0"};
    p.expectEnd("the plot");
    report.plots.push_back(plot);
}

// Reads one of three forms: bounds on the output itself (limit "gain" >= 2 <= 5), bounds on a
// subject expression (limit "h" max(h) < 10), or a rule standing alone. A parsed limit has either
// a rule or one or two checks, which evaluate and limitText build on.
void parseLimit(Parser &p, Report &report)
{
    std::string name = p.quoted("the output's name");
    const ParamInfo &param = p.declared(name, "limit");
    if (!param.output) throw DeclError{"limit: \"" + name + "\" is an input; limits apply to outputs"};
    Limit limit{name};
    if (!comparison(p.peek())) {
        // Uses additive and not expression, which would swallow the comparison and its bound as
        // part of the subject. The bounds below are read the same way, so that a second comparison
        // stays visible to the loop.
        Expr e = p.additive();
        bool rule = e.kind == Expr::Kind::Call && findFunction(e.name)->rule;
        // A rule counts as the whole limit when nothing follows it. Followed by a comparison it
        // goes on as a subject and is refused by refuseNestedRules below.
        if (rule && p.atEnd()) {
            refuseNestedRules(e, true);
            limit.rule = std::move(e);
            report.limits.push_back(std::move(limit));
            return;
        }
        if (!comparison(p.peek()))
            throw DeclError{"limit on \"" + name + "\": expected a comparison (<, <=, >, >=, ==, !=) or a rule"};
        p.needNumber(e, "a limit's subject");
        limit.subject = std::move(e);
    } else if (param.array) {
        throw DeclError{"limit on \"" + name + "\": an array needs a subject, such as min(" + name + ") or max(" +
                        name + ")"};
    } else if (param.text) {
        throw DeclError{"limit on \"" + name + "\": a string output cannot be compared"};
    }
    while (auto op = comparison(p.peek())) {
        // Checked before the third operator is taken. Two are enough for a range, and limitText
        // has a form for just such a pair.
        if (limit.checks.size() == 2) throw DeclError{"limit on \"" + name + "\": at most two comparisons"};
        p.next();
        Expr bound = p.additive();
        p.needNumber(bound, "a bound");
        limit.checks.push_back(Check{*op, std::move(bound)});
    }
    p.expectEnd("the limit");
    if (limit.subject) refuseNestedRules(*limit.subject, false);
    for (const Check &c : limit.checks) refuseNestedRules(c.bound, false);
    report.limits.push_back(std::move(limit));
}

// ---- Printing -------------------------------------------------------------

int precedence(const Expr &e)
{
    // A higher number binds tighter: comparisons 1, + and - 2, * and / 3, a minus sign 4, and
    // numbers, names and calls 5. The order has to match the nesting of the parser's methods.
    if (e.kind != Expr::Kind::Binary) return e.kind == Expr::Kind::Neg ? 4 : 5;
    if (isComparison(e.op)) return 1;
    return e.op == Op::Add || e.op == Op::Sub ? 2 : 3;
}

std::string exprText(const Expr &e);

// Prints an operand, in parentheses when it binds looser than its parent, or equally on the right
// side. So a - (b - c) keeps its parentheses, while (a - b) - c is printed as a - b - c, which the
// parser groups the same way.
std::string operand(const Expr &e, int parent, bool right)
{
    int mine = precedence(e);
    bool parens = mine < parent || (right && mine == parent && parent < 5);
    return parens ? "(" + exprText(e) + ")" : exprText(e);
}

// Rebuilds the text from the tree, so spacing and needless parentheses of the source are not kept,
// and literals come out as numberText rounds them.
std::string exprText(const Expr &e)
{
    switch (e.kind) {
        case Expr::Kind::Number: return numberText(e.number);
        case Expr::Kind::Name: return e.name;
        case Expr::Kind::Neg: return "-" + operand(e.args[0], 4, false);
        case Expr::Kind::Binary:
            return operand(e.args[0], precedence(e), false) + " " + opText(e.op) + " " +
                   operand(e.args[1], precedence(e), true);
        case Expr::Kind::Call: {
            std::string text = e.name + "(";
            for (size_t i = 0; i < e.args.size(); i++) text += (i ? ", " : "") + exprText(e.args[i]);
            return text + ")";
        }
    }
    return "";
}

// Turns an operator round for swapped sides: gain >= 2 becomes 2 <= gain. Equality and inequality
// read the same both ways.
Op flipped(Op op)
{
    switch (op) {
        case Op::Lt: return Op::Gt;
        case Op::Le: return Op::Ge;
        case Op::Gt: return Op::Lt;
        case Op::Ge: return Op::Le;
        default: return op;
    }
}

bool isLower(Op op)
{
    return op == Op::Gt || op == Op::Ge;
}

bool isUpper(Op op)
{
    return op == Op::Lt || op == Op::Le;
}

// ---- Evaluation -----------------------------------------------------------

struct Value {
    double number = 0;
    // Points to a vector owned by the bindings, which must stay alive while the value is used.
    // When it is set, number is 0 and has no meaning.
    const std::vector<uint32_t> *array = nullptr;
};

// The mean bin index and its sample spread (N - 1), computed as the tests
// that report them do, term by term; not a number below two entries.
void histogramMoments(const std::vector<uint32_t> &h, double *mean, double *spread)
{
    // Bin k counts as h[k] entries of value k. For {1, 0, 1} there are n = 2 entries with the sum
    // s = 2, so the mean is 1, the squares add up to 2 and the spread is sqrt(2 / 1), about 1.414.
    double n = 0.0;
    double s = 0.0;
    for (size_t k = 0; k < h.size(); k++) {
        n += h[k];
        s += static_cast<double>(k) * h[k];
    }
    // With no entries the mean would divide by 0, with a single one the spread would.
    if (n < 2.0) {
        *mean = *spread = kNotANumber;
        return;
    }
    double a = s / n;
    double squares = 0.0;
    for (size_t k = 0; k < h.size(); k++) {
        double dev = static_cast<double>(k) - a;
        squares += h[k] * (dev * dev);
    }
    *mean = a;
    *spread = std::sqrt((1.0 / (n - 1.0)) * squares);
}

// A comparison with a value that is not a number never holds.
bool compare(double a, Op op, double b)
{
    // Needed above all for !=, which C++ takes as true when a side is not a number; a missing
    // value would then pass such a limit.
    if (std::isnan(a) || std::isnan(b)) return false;
    switch (op) {
        case Op::Lt: return a < b;
        case Op::Le: return a <= b;
        case Op::Gt: return a > b;
        case Op::Ge: return a >= b;
        case Op::Eq: return a == b;
        case Op::Ne: return a != b;
        default: return false;
    }
}

Value eval(const Expr &e, const Bindings &b);

double number(const Expr &e, const Bindings &b)
{
    return eval(e, b).number;
}

// Computes a call to a plain function. The argument counts and kinds are not checked again, since
// checkArguments has settled them.
double callNumber(const Expr &e, const Bindings &b)
{
    const std::string &f = e.name;
    if (f == "min" || f == "max") {
        bool isMin = f == "min";
        std::vector<double> items;
        if (e.args.size() == 1) {
            const std::vector<uint32_t> *a = eval(e.args[0], b).array;
            // The array may be missing from the bindings or empty, and min_element on an empty
            // list would give an end iterator that must not be read.
            if (a == nullptr || a->empty()) return kNotANumber;
            items.assign(a->begin(), a->end());
        } else {
            for (const Expr &arg : e.args) items.push_back(number(arg, b));
        }
        return isMin ? *std::min_element(items.begin(), items.end()) : *std::max_element(items.begin(), items.end());
    }
    if (f == "abs") return std::fabs(number(e.args[0], b));
    if (f == "floor") return std::floor(number(e.args[0], b));
    if (f == "trunc") return std::trunc(number(e.args[0], b));
    // Rounds to single precision and widens again, so 0.1 becomes about 0.10000000149. This lets a
    // bound be compared with a figure that was held as a float.
    if (f == "single") return static_cast<float>(number(e.args[0], b));
    // Evaluates the chosen branch alone. A comparison as the condition gives 1 or 0, so if(a < b,
    // 1, 2) is 1 when a is below b.
    if (f == "if") return number(e.args[0], b) != 0 ? number(e.args[1], b) : number(e.args[2], b);
    if (f == "hist_mean" || f == "hist_rms") {
        const std::vector<uint32_t> *a = eval(e.args[0], b).array;
        if (a == nullptr) return kNotANumber;
        double mean = 0, spread = 0;
        histogramMoments(*a, &mean, &spread);
        return f == "hist_mean" ? mean : spread;
    }
    return kNotANumber;
}

Value eval(const Expr &e, const Bindings &b)
{
    switch (e.kind) {
        case Expr::Kind::Number: return Value{e.number};
        case Expr::Kind::Name: {
            // Arrays are looked up before scalars. A name in neither map gives not a number
            // instead of an error, so a limit on a value that was not measured does not hold.
            if (auto it = b.arrays.find(e.name); it != b.arrays.end()) return Value{0, it->second};
            auto it = b.scalars.find(e.name);
            return Value{it == b.scalars.end() ? kNotANumber : it->second};
        }
        case Expr::Kind::Neg: return Value{-number(e.args[0], b)};
        case Expr::Kind::Binary: {
            double l = number(e.args[0], b), r = number(e.args[1], b);
            switch (e.op) {
                case Op::Add: return Value{l + r};
                case Op::Sub: return Value{l - r};
                case Op::Mul: return Value{l * r};
                // Division by 0 is not caught: it gives an infinity, or not a number for 0 / 0,
                // and the comparisons and margins deal with both.
                case Op::Div: return Value{l / r};
                default: return Value{compare(l, e.op, r) ? 1.0 : 0.0};
            }
        }
        case Expr::Kind::Call: return Value{callNumber(e, b)};
    }
    return Value{kNotANumber};
}

// The allowed deviations k for n captures, from the tail probability
// 0.01 / n, as the ATWD baseline test chooses them; 0 outside its table.
double allowedDeviations(double n)
{
    // For 500 captures p is 2e-5, which gives 5.4; for 5000 it is 2e-6, which gives 5.9. More
    // captures make a large deviation more likely by chance, so the allowed k grows.
    double p = 0.01 / n;
    if (p >= 1e-5 && p <= 1e-4) return 5.4;
    if (p >= 1e-6 && p < 1e-5) return 5.9;
    if (p >= 1e-7 && p < 1e-6) return 6.35;
    if (p >= 1e-8 && p < 1e-7) return 6.75;
    if (p >= 1e-9 && p < 1e-8) return 7.15;
    return 0;
}

// k_sigma_outliers(min, max, mean, rms, n): every baseline b within
// mean - k*rms - 1 <= b <= mean + k*rms + 1. The four figures are reported
// truncated, so each stands for [v, v + 1): the rule is decided only where
// every value they allow gives the same answer, and Open otherwise.
Outcome kSigmaOutliers(const Expr &e, const Bindings &b)
{
    // The arguments count by position; the function table makes sure there are five numbers.
    double lo = number(e.args[0], b), hi = number(e.args[1], b), m = number(e.args[2], b), s = number(e.args[3], b),
           n = number(e.args[4], b);
    double k = allowedDeviations(n);
    Outcome o;
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "k = %s for %s captures: baselines %s to %s around mean %s with rms %s (each truncated) must lie "
                  "within mean +- (k * rms + 1)",
                  numberText(k).c_str(), numberText(n).c_str(), numberText(lo).c_str(), numberText(hi).c_str(),
                  numberText(m).c_str(), numberText(s).c_str());
    o.detail = detail;
    constexpr double kWrapped = 2147483648.0;  // a negative figure stored as unsigned
    // Written as a negated "all below" so that a figure that is not a number also ends here, with
    // the verdict left undecided.
    if (!(lo < kWrapped && hi < kWrapped && m < kWrapped && s < kWrapped)) return o;
    // Held uses the worst true values and failed the best ones. With mean 100, rms 2 and 500
    // captures, k is 5.4: a maximum up to 110 holds (110 + 1 <= 111.8), one from 119 fails (119 >=
    // 118.2), and 111 to 118 stays open. On the low side 90 and above holds, 81 and below fails.
    bool upperHeld = hi + 1 <= k * s + m + 1;
    bool upperFailed = hi >= k * (s + 1) + m + 2;
    bool lowerHeld = lo >= m + 1 - k * s - 1;
    bool lowerFailed = lo + 1 <= m - k * (s + 1) - 1;
    // A certain failure on one side decides the rule even when the other side is open, whereas a
    // pass needs both sides certain.
    if (upperFailed || lowerFailed)
        o.held = Held::No;
    else if (upperHeld && lowerHeld)
        o.held = Held::Yes;
    return o;
}

}  // namespace

// Returns a pointer into the units vector, or null. It is good until the vector changes, so it
// should not be kept while more statements are parsed. parseUnit uses it to refuse a second unit
// for a parameter; plotOf serves parsePlot the same way.
const Unit *Report::unitOf(std::string_view param) const
{
    for (const Unit &u : units)
        if (u.param == param) return &u;
    return nullptr;
}

const Plot *Report::plotOf(std::string_view output) const
{
    for (const Plot &p : plots)
        if (p.output == output) return &p;
    return nullptr;
}

// An output may have several limits, unlike units and plots, and they come back in the order of
// their statements. The pointers lead into the report's own vector and do not outlive a change to
// it.
std::vector<const Limit *> Report::limitsOf(std::string_view output) const
{
    std::vector<const Limit *> out;
    for (const Limit &l : limits)
        if (l.output == output) out.push_back(&l);
    return out;
}

// Must name the same words as parseStatement accepts.
bool isReportKeyword(std::string_view word)
{
    return word == "unit" || word == "limit" || word == "plot";
}

// Parses one statement into the report, which also supplies the earlier entries for the duplicate
// checks. Each kind of statement adds its entry after its last check, so a throw leaves the report
// unchanged.
void parseStatement(std::string_view line, const std::vector<ParamInfo> &params, Report &report)
{
    Parser p(tokenize(line), params);
    Token keyword = p.next();
    if (keyword.text == "unit")
        parseUnit(p, report);
    else if (keyword.text == "limit")
        parseLimit(p, report);
    else if (keyword.text == "plot")
        parsePlot(p, report);
    else
        throw DeclError{"not a report statement: '" + keyword.text + "'"};
}

Report parseReport(std::string_view text, const std::vector<ParamInfo> &params)
{
    Report report;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A blank line or a pure comment yields the End token alone and is skipped.
        if (tokenize(line).size() > 1) {
            try {
                parseStatement(line, params, report);
            } catch (const DeclError &e) {
                // Puts the statement's own text before the message, since the parser's messages do
                // not say which line they are about.
                throw DeclError{std::string(line) + ": " + e.message};
            }
        }
        // Steps over the newline. After a last line without one, start ends up beyond the text and
        // the loop stops.
        start = end + 1;
    }
    return report;
}

std::string limitText(const Limit &limit)
{
    std::vector<std::string> bounds;
    for (const Check &c : limit.checks) bounds.push_back(exprText(c.bound));
    return limitText(limit, bounds);
}

// Prints a limit with the caller's texts for the bounds, one per check in the same order; too few
// make at() throw. A rule ignores them.
std::string limitText(const Limit &limit, const std::vector<std::string> &bounds)
{
    if (limit.rule) return exprText(*limit.rule);
    std::string subject = limit.subject ? exprText(*limit.subject) : limit.output;
    // A lower bound followed by an upper one reads as a range: >= 2 <= 5 on gain gives "2 <= gain
    // <= 5". Other pairs, also the same two in reverse order, are joined with "and".
    if (limit.checks.size() == 2 && isLower(limit.checks[0].op) && isUpper(limit.checks[1].op))
        return bounds.at(0) + " " + opText(flipped(limit.checks[0].op)) + " " + subject + " " +
               opText(limit.checks[1].op) + " " + bounds.at(1);
    std::string text;
    for (size_t i = 0; i < limit.checks.size(); i++)
        text += (text.empty() ? "" : " and ") + subject + " " + opText(limit.checks[i].op) + " " + bounds.at(i);
    return text;
}

// True for a literal, with or without minus signs. Arithmetic on literals does not count: 2 * 3 is
// not constant here.
bool isConstant(const Expr &expr)
{
    return expr.kind == Expr::Kind::Number || (expr.kind == Expr::Kind::Neg && isConstant(expr.args.at(0)));
}

// Measures the subject, or the output itself without one, and compares it with each bound. The
// limit holds when all checks do. Bounds and margins are stored in the order of the checks, so
// they can be matched by index.
Outcome evaluate(const Limit &limit, const Bindings &values)
{
    if (limit.rule) return kSigmaOutliers(*limit.rule, values);
    Outcome o;
    double measured =
        limit.subject ? number(*limit.subject, values) : eval(Expr{Expr::Kind::Name, 0, limit.output}, values).number;
    o.measured = measured;
    bool held = true;
    for (const Check &c : limit.checks) {
        double bound = number(c.bound, values);
        o.bounds.push_back(bound);
        held = held && compare(measured, c.op, bound);
        // The margin is the room left before the bound, negative once it is passed. Measured 7
        // against >= 2 <= 8 gives 5 and 1, so the limit's margin is 1. For == it is at most 0. It
        // does not replace the verdict: 5 against < 5 has margin 0 and fails.
        double margin = 0;
        switch (c.op) {
            case Op::Lt:
            case Op::Le: margin = bound - measured; break;
            case Op::Gt:
            case Op::Ge: margin = measured - bound; break;
            case Op::Eq: margin = -std::fabs(measured - bound); break;
            default: margin = std::fabs(measured - bound); break;
        }
        o.margins.push_back(margin);
        // Margins that are infinite or not a number stay in the list but are kept out of the
        // smallest one, which remains unset if none is finite.
        if (std::isfinite(margin) && (!o.margin || margin < *o.margin)) o.margin = margin;
    }
    o.held = held ? Held::Yes : Held::No;
    return o;
}

// Whole numbers below 1e15 are printed in full, so 123456789 does not turn into 1.23457e+08; other
// values get six significant digits. The cap also keeps the text well within the buffer.
std::string numberText(double value)
{
    if (std::isnan(value)) return "not a number";
    char text[64];
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace zavlimits
