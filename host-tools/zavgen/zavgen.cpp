// zavgen: turns one test declaration into the test's parameter table,
// descriptor and marshalling function, and a list of tests into a
// directory unit.
//
//   zavgen decl    DECL.zav OUTDIR        -> OUTDIR/<test>_entry.h, <test>_defs.h
//   zavgen catalog LIST OUT.cpp DECLDIR   -> OUT.cpp holding zavDirectory
//
// Declaration format, one statement a line, '#' starts a comment:
//   test    wave_floor
//   desc    "ATWD Pedestal"
//   version 1 0
//   fpga    0
//   param   "name" input|output TYPE MAX MIN DEFAULT SIZE
//   unit    "name" "UNIT" [SCALE]
//   limit   "output" [SUBJECT] OP BOUND [OP BOUND]   or   limit "output" RULE(...)
//   plot    "output" waveform|histogram|curve "X LABEL" "X UNIT" [FIRST [STEP]]
// MAX, MIN and DEFAULT are quoted texts ("" is the empty text) or '-' for
// null; SIZE is the array size ("1" for scalars). unit, limit and plot
// (limitlang.h, docs/runner.md) name a parameter declared above them; they
// leave the module alone and reach the runner as <test>_report, their text.
// A bad declaration is refused with "file:line: what is wrong".
//
// List format (product_list.h): one test a line, "<test> <family> board" or
// "<test> <family> host", in directory order; the declaration is
// DECLDIR/<test>.zav.
//
// <test>_entry.h declares <test>Init and <test>Entry with C linkage, typed
// from the declaration. The test module includes it and is compiled with
// -Werror=missing-declarations, so an Entry that disagrees with its
// declaration in number, order, class or type of parameters has no previous
// declaration: a build error (and the C symbol the marshalling calls would
// be missing at link time).
#include "limitlang.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "product_list.h"

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

struct Param {
    std::string name, klass, type;
    std::optional<std::string> maxValue, minValue, defValue;
    uint32_t arraySize = 1;
};

struct Decl {
    std::string test, desc;
    int major = -1, minor = -1;
    uint32_t fpga = 0;
    bool haveFpga = false;
    std::vector<Param> params;
    zavlimits::Report report;
    std::string reportText;  // the unit, limit and plot statements, one a line
};

struct Failure {
    std::string message;
};

// Splits a line into bare words and quoted texts; throws on an open quote.
std::vector<Token> tokenize(const std::string &line)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == '#') break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token t;
        if (c == '"') {
            t.quoted = true;
            try {
                t.text = zavlimits::readQuoted(line, i);
            } catch (const zavlimits::DeclError &e) {
                throw Failure{e.message};
            }
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) t.text += line[i++];
        }
        out.push_back(t);
    }
    return out;
}

bool isIdentifier(const std::string &s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// Optional minus sign, then at least one digit.
bool isDecimal(const std::string &s)
{
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

uint64_t parseCount(const std::string &s, const char *what)
{
    if (s.empty() || s.size() > 9 || s[0] == '-' || !isDecimal(s))
        throw Failure{std::string("bad ") + what + " '" + s + "'"};
    return std::stoull(s);
}

std::optional<std::string> textOrNull(const Token &t)
{
    if (!t.quoted && t.text == "-") return std::nullopt;
    if (!t.quoted) throw Failure{"expected quoted text or '-', got '" + t.text + "'"};
    return t.text;
}

const std::set<std::string> kTypes = {"boolean", "string", "unsignedInt", "unsignedLong", "unsignedIntArray"};

// Checks one parameter against the record rules: which fields a class and
// type may carry, and that numeric texts are numbers.
void checkParam(const Param &p)
{
    if (p.klass != "input" && p.klass != "output")
        throw Failure{"class must be input or output, not '" + p.klass + "'"};
    if (!kTypes.count(p.type)) throw Failure{"unknown type '" + p.type + "'"};
    bool array = p.type == "unsignedIntArray";
    if (!array && p.arraySize != 1) throw Failure{"scalar '" + p.name + "' must have array size 1"};
    if (array && p.arraySize < 1) throw Failure{"array '" + p.name + "' needs a size of at least 1"};
    if (p.klass == "output") {
        if (p.maxValue || p.minValue || p.defValue)
            throw Failure{"output '" + p.name + "' takes no bounds and no default"};
        return;
    }
    if (array) throw Failure{"input '" + p.name + "' cannot be an array"};
    if (!p.defValue) throw Failure{"input '" + p.name + "' needs a default"};
    bool numeric = p.type == "unsignedInt" || p.type == "unsignedLong";
    if (!numeric) {
        if (p.maxValue || p.minValue) throw Failure{"input '" + p.name + "' of type " + p.type + " takes no bounds"};
        if (p.type == "boolean" && *p.defValue != "true" && *p.defValue != "false" && *p.defValue != "False")
            throw Failure{"boolean default must be true, false or False"};
        return;
    }
    if (!p.maxValue || !p.minValue) throw Failure{"numeric input '" + p.name + "' needs both bounds (\"\" for none)"};
    for (const std::string *b : {&*p.maxValue, &*p.minValue})
        if (!b->empty() && !isDecimal(*b)) throw Failure{"bound '" + *b + "' of '" + p.name + "' is not a number"};
    if (!isDecimal(*p.defValue) || p.defValue->size() > 11)
        throw Failure{"default of '" + p.name + "' is not a number"};
    long long v = std::stoll(*p.defValue);
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
        throw Failure{"default of '" + p.name + "' does not fit 32 bits"};
}

// What the report statements may name: the parameters declared so far.
std::vector<zavlimits::ParamInfo> paramInfos(const std::vector<Param> &params)
{
    std::vector<zavlimits::ParamInfo> out;
    for (const Param &p : params)
        out.push_back({p.name, p.klass == "output", p.type == "unsignedIntArray", p.type == "string"});
    return out;
}

std::string trimmed(const std::string &line)
{
    size_t first = line.find_first_not_of(" \t\r");
    size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

Decl parseDecl(const std::string &path)
{
    std::ifstream in(path);
    if (!in) throw Failure{path + ": cannot open"};
    Decl d;
    std::set<std::string> names;
    std::set<std::string> given;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        try {
            auto t = tokenize(line);
            if (t.empty()) continue;
            const std::string &kw = t[0].text;
            auto want = [&](size_t n) {
                if (t.size() != n) throw Failure{"'" + kw + "' takes " + std::to_string(n - 1) + " fields"};
            };
            bool once = kw == "test" || kw == "desc" || kw == "version" || kw == "fpga";
            if (once && !given.insert(kw).second) throw Failure{"'" + kw + "' given twice"};
            if (zavlimits::isReportKeyword(kw)) {
                zavlimits::parseStatement(line, paramInfos(d.params), d.report);
                d.reportText += trimmed(line) + "\n";
            } else if (kw == "test") {
                want(2);
                if (!isIdentifier(t[1].text)) throw Failure{"test name must be an identifier"};
                d.test = t[1].text;
            } else if (kw == "desc") {
                want(2);
                if (!t[1].quoted) throw Failure{"desc must be quoted"};
                d.desc = t[1].text;
            } else if (kw == "version") {
                want(3);
                d.major = static_cast<int>(parseCount(t[1].text, "major version"));
                d.minor = static_cast<int>(parseCount(t[2].text, "minor version"));
            } else if (kw == "fpga") {
                want(2);
                d.fpga = static_cast<uint32_t>(parseCount(t[1].text, "fpga dependencies"));
                d.haveFpga = true;
            } else if (kw == "param") {
                want(8);
                if (!t[1].quoted || t[1].text.empty()) throw Failure{"parameter name must be non-empty quoted text"};
                Param p;
                p.name = t[1].text;
                p.klass = t[2].text;
                p.type = t[3].text;
                p.maxValue = textOrNull(t[4]);
                p.minValue = textOrNull(t[5]);
                p.defValue = textOrNull(t[6]);
                p.arraySize = static_cast<uint32_t>(parseCount(t[7].text, "array size"));
                checkParam(p);
                if (!names.insert(p.name).second) throw Failure{"duplicate parameter '" + p.name + "'"};
                d.params.push_back(p);
            } else {
                throw Failure{"unknown statement '" + kw + "'"};
            }
        } catch (const Failure &f) {
            throw Failure{path + ":" + std::to_string(lineNo) + ": " + f.message};
        } catch (const zavlimits::DeclError &e) {
            throw Failure{path + ":" + std::to_string(lineNo) + ": " + e.message};
        }
    }
    for (const char *kw : {"test", "version", "fpga"})
        if (!given.count(kw))
            throw Failure{path + ":" + std::to_string(lineNo) + ": no '" + kw +
                          "' statement (test, version and fpga are needed)"};
    return d;
}

// A C string literal for `s`, or nullptr.
std::string literal(const std::optional<std::string> &s)
{
    if (!s) return "nullptr";
    std::string out = "\"";
    for (unsigned char c : *s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool isOutput(const Param &p)
{
    return p.klass == "output";
}

// The C type <test>Entry receives for a parameter.
std::string argType(const Param &p)
{
    static const char *const in[][2] = {
        {"boolean", "BOOLEAN"}, {"string", "const char *"}, {"unsignedInt", "uint32_t"}, {"unsignedLong", "ULONG"}};
    static const char *const out[][2] = {{"boolean", "BOOLEAN *"},
                                         {"string", "char **"},
                                         {"unsignedInt", "uint32_t *"},
                                         {"unsignedLong", "ULONG *"},
                                         {"unsignedIntArray", "uint32_t *"}};
    if (!isOutput(p)) {
        for (auto &e : in)
            if (p.type == e[0]) return e[1];
    } else {
        for (auto &e : out)
            if (p.type == e[0]) return e[1];
    }
    throw Failure{"no argument type for " + p.type};
}

// The member of `value` a type selects.
std::string member(const Param &p)
{
    if (p.type == "boolean") return "boolValue";
    if (p.type == "string") return "charValue";
    if (p.type == "unsignedInt") return "intValue";
    if (p.type == "unsignedLong") return "longValue";
    return "intArrayValue";
}

std::string banner(const std::string &source)
{
    return "/* Generated by zavgen from " + source + ". Do not edit: change the declaration. */\n";
}

std::string baseName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file that cannot be written whole is removed, so that the build does
// not take a cut header for an up-to-date one.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::remove(path.c_str());
        throw Failure{path + ": cannot write"};
    }
}

std::string entryHeader(const Decl &d, const std::string &source)
{
    std::ostringstream o;
    o << banner(source) << "#ifndef ZAV_GEN_" << d.test << "_ENTRY_H\n#define ZAV_GEN_" << d.test << "_ENTRY_H\n\n"
      << "#include \"zav/zav.h\"\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n"
      << "BOOLEAN " << d.test << "Init(ZAV_DESCRIPTOR *descriptor);\n"
      << "BOOLEAN " << d.test << "Entry(ZAV_DESCRIPTOR *descriptor";
    for (const Param &p : d.params) {
        std::string ty = argType(p);
        o << ",\n    " << ty << (ty.back() == '*' ? "" : " ") << (isIdentifier(p.name) ? p.name : "");
    }
    o << ");\n\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n";
    return o.str();
}

// The initial `value` of a parameter, as the generator's rules give it.
std::string initialValue(const Decl &d, const Param &p, size_t index)
{
    if (isOutput(p)) {
        if (p.type == "string") return ".charValue = " + d.test + "_text_" + std::to_string(index);
        if (p.type == "unsignedIntArray") return ".intArrayValue = nullptr";
        return "." + member(p) + " = 0";
    }
    if (p.type == "boolean") return std::string(".boolValue = ") + (*p.defValue == "true" ? "1" : "0");
    if (p.type == "string") return ".charValue = " + d.test + "_text_" + std::to_string(index);
    long long v = std::stoll(*p.defValue);
    return "." + member(p) + " = " + std::to_string(static_cast<uint32_t>(v)) + "u";
}

std::string defsHeader(const Decl &d, const std::string &source)
{
    std::ostringstream o;
    o << banner(source) << "/* Private to the unit that includes it: table, descriptor and\n"
      << " * marshalling function of the test \"" << d.test << "\". */\n"
      << "#include \"" << d.test << "_entry.h\"\n\n";
    // String texts are writable arrays: a string's value points at them.
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Param &p = d.params[i];
        if (p.type != "string") continue;
        o << "static char " << d.test << "_text_" << i
          << "[] = " << literal(isOutput(p) ? std::optional<std::string>("") : p.defValue) << ";\n";
    }
    o << "\n/* The declaration's unit, limit and plot statements, for the runner. */\n"
      << "[[maybe_unused]] static const char " << d.test << "_report[] = " << literal(d.reportText) << ";\n";
    o << "\nstatic ZAV_PARAM " << d.test << "_params[] = {\n";
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Param &p = d.params[i];
        bool stringInput = !isOutput(p) && p.type == "string";
        o << "    {.name = " << literal(p.name) << ", .class_ = " << literal(p.klass) << ", .type = " << literal(p.type)
          << ",\n     .maxValue = " << literal(p.maxValue) << ", .minValue = " << literal(p.minValue)
          << ", .defValue = " << (stringInput ? d.test + "_text_" + std::to_string(i) : literal(p.defValue))
          << ", .arraySize = " << literal(std::to_string(p.arraySize)) << ",\n     .value = {" << initialValue(d, p, i)
          << "}, .arrayLength = " << (isOutput(p) && p.type == "unsignedIntArray" ? p.arraySize : 1) << "u},\n";
    }
    o << "    {.name = \"\", .class_ = nullptr, .type = nullptr, .maxValue = nullptr, .minValue = nullptr,\n"
      << "     .defValue = nullptr, .arraySize = nullptr, .value = {.intValue = 0}, .arrayLength = 0u},\n};\n\n";
    o << "/* Fetches every parameter by name and calls " << d.test << "Entry in table order. */\n"
      << "static BOOLEAN " << d.test << "EntryLocal(ZAV_DESCRIPTOR *descriptor)\n{\n";
    for (size_t i = 0; i < d.params.size(); ++i)
        o << "    ZAV_PARAM *p" << i << " = getParamByName(descriptor, " << literal(d.params[i].name) << ");\n";
    o << "    return " << d.test << "Entry(descriptor";
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Param &p = d.params[i];
        std::string m = "p" + std::to_string(i) + "->value." + member(p);
        bool byAddress = isOutput(p) && p.type != "unsignedIntArray";
        o << ",\n        " << (byAddress ? "&" : "") << m;
    }
    o << ");\n}\n\n";
    o << "static ZAV_DESCRIPTOR " << d.test << "_descriptor = {\n"
      << "    .name = " << literal(d.test) << ",\n    .desc = " << literal(d.desc) << ",\n"
      << "    .majorVersion = " << d.major << ",\n    .minorVersion = " << d.minor << ",\n"
      << "    .testRunnable = 0,\n    .passed = 0,\n    .boardID = nullptr,\n"
      << "    .fpgaDependencies = " << d.fpga << "u,\n    .nParams = " << d.params.size() << ",\n"
      << "    .params = " << d.test << "_params,\n    .initPt = " << d.test << "Init,\n"
      << "    .entryPt = " << d.test << "EntryLocal,\n    .isInit = 0,\n};\n";
    return o.str();
}

void generateDecl(const std::string &declPath, const std::string &outDir)
{
    Decl d = parseDecl(declPath);
    std::string source = baseName(declPath);
    writeFile(outDir + "/" + d.test + "_entry.h", entryHeader(d, source));
    writeFile(outDir + "/" + d.test + "_defs.h", defsHeader(d, source));
}

void generateCatalog(const std::string &listPath, const std::string &outPath, const std::string &declDir)
{
    std::vector<zavlist::Row> rows;
    std::string error;
    if (!zavlist::readProductList(listPath, &rows, &error)) throw Failure{error};
    std::vector<std::pair<std::string, bool>> tests;
    for (const zavlist::Row &row : rows) {
        Decl d = parseDecl(declDir + "/" + row.test + ".zav");
        if (d.test != row.test)
            throw Failure{listPath + ":" + std::to_string(row.line) + ": declaration names test '" + d.test + "'"};
        tests.emplace_back(d.test, row.drivesBoard);
    }
    std::ostringstream o;
    o << banner(baseName(listPath)) << "/* Directory unit: every listed test, in directory order. */\n";
    for (auto &[name, board] : tests) o << "#include \"" << name << "_defs.h\"\n";
    o << "\nextern \"C\" {\n\nZAV_DESCRIPTOR *zavDirectory[] = {\n";
    for (auto &[name, board] : tests) o << "    &" << name << "_descriptor,\n";
    o << "    nullptr,\n};\n\nconst BOOLEAN zavDirectoryDrivesBoard[] = {\n";
    for (auto &[name, board] : tests) o << "    " << (board ? 1 : 0) << ", /* " << name << " */\n";
    o << "    0,\n};\n\nextern const char *const zavDirectoryReport[];\nconst char *const zavDirectoryReport[] = {\n";
    for (auto &[name, board] : tests) o << "    " << name << "_report,\n";
    o << "    nullptr,\n};\n\nextern const char *const zavDirectoryFamily[];\nconst char *const zavDirectoryFamily[] = "
         "{\n";
    for (const zavlist::Row &row : rows) o << "    \"" << row.family << "\",\n";
    o << "    nullptr,\n};\n\n}\n";
    writeFile(outPath, o.str());
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "decl") {
            generateDecl(args[1], args[2]);
        } else if (args.size() == 4 && args[0] == "catalog") {
            generateCatalog(args[1], args[2], args[3]);
        } else {
            std::cerr << "usage: zavgen decl DECL.zav OUTDIR | zavgen catalog LIST OUT.cpp DECLDIR\n";
            return 2;
        }
    } catch (const Failure &f) {
        std::cerr << "zavgen: " << f.message << "\n";
        return 1;
    } catch (const std::exception &e) {
        std::cerr << "zavgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
