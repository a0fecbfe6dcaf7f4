// Operator text to parameter values; see params.h.
#include "params.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zavrun {

namespace {

// The 32-bit limits are held as 64-bit numbers so that parsed values can be compared with them
// before any narrowing, without wrapping.
constexpr int64_t kUnsignedMax = std::numeric_limits<uint32_t>::max();
constexpr int64_t kSignedMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kSignedMax = std::numeric_limits<int32_t>::max();

// `text` quoted for a message, escaped so that it stays on its line.
std::string quoted(std::string_view text)
{
    return "\"" + printable(std::string(text)) + "\"";
}

// Whether `text` is decimal digits with an optional leading '-'.
bool isDecimalText(std::string_view text)
{
    // Index of the first digit. Text that ends there, "" or "-", has no digits and is refused.
    size_t digits = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (text.size() == digits) return false;
    for (size_t i = digits; i < text.size(); i++)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Decimal text with an optional leading '-' as a 64-bit number; nullopt
// for anything else, including text beyond 64 bits.
std::optional<int64_t> decimal(std::string_view text)
{
    // The shape is checked first because from_chars would stop at the "x" of "12x" and still
    // report success. After this check, the remaining way to fail is a number beyond 64 bits,
    // which parseNumber relies on to choose its message.
    if (!isDecimalText(text)) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The length of the UTF-8 sequence at `i`, or 0 where the bytes are not a
// well-formed one (overlong forms, surrogates and values beyond U+10FFFF
// included).
size_t sequenceLength(std::string_view s, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    // C0 and C1 could only start overlong forms, and bytes from F5 up would exceed U+10FFFF, so
    // none of them is a lead byte.
    size_t n = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before its missing bytes would be
    // read.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // The second byte carries the remaining limits. ED A0 80, for instance, has valid continuation
    // bytes but would encode the surrogate U+D800, so it yields 0.
    unsigned char d = byte(i + 1);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
        return 0;
    return n;
}

// The names of the inputs, comma-separated, for messages.
std::string inputNames(ZAV_DESCRIPTOR *descriptor)
{
    std::string names;
    for (ZAV_PARAM *p : paramsOf(descriptor)) {
        if (!isInput(*p)) continue;
        if (!names.empty()) names += ", ";
        names += p->name;
    }
    return names.empty() ? "none" : names;
}

// The value of `param` from `text`, typed by the parameter.
InputValue valueOf(ZAV_PARAM *param, std::string_view text)
{
    // Only the field belonging to the type is filled; the others keep their defaults.
    InputValue v{param, paramType(*param)};
    switch (v.type) {
        case ParamType::Boolean: v.flag = parseBoolean(*param, text); break;
        case ParamType::String:
            // The reported position counts from 1: a bad byte at index 2 is called byte 3.
            if (size_t at = invalidUtf8At(text); at != std::string_view::npos)
                throw BadInput(quoted(param->name) + " is not valid UTF-8 text (byte " + std::to_string(at + 1) +
                               " of " + quoted(text) + " starts no character)");
            v.text = std::string(text);
            break;
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong: v.number = parseNumber(*param, text); break;
        case ParamType::UnsignedIntArray: throw BadInput(quoted(param->name) + " is an array and cannot be an input");
    }
    return v;
}

// The default of an input, refused when the declaration carries none.
InputValue defaultOf(ZAV_PARAM *param)
{
    // Only a null default counts as missing. An empty one goes through valueOf, which accepts it
    // for a string and refuses it for a number or boolean.
    if (param->defValue == nullptr) throw BadInput(quoted(param->name) + " has no default in its declaration");
    try {
        return valueOf(param, param->defValue);
    } catch (const BadInput &e) {
        throw BadInput(std::string("default of ") + e.what());
    }
}

}  // namespace

namespace {

// Read in both directions by paramTypeName and paramTypeNamed, so each type's text and enumerator
// stay paired in one row. The match is exact, including case.
const struct {
    const char *text;
    ParamType type;
} kTypes[] = {
    {"boolean", ParamType::Boolean},
    {"string", ParamType::String},
    {"unsignedInt", ParamType::UnsignedInt},
    {"unsignedLong", ParamType::UnsignedLong},
    {"unsignedIntArray", ParamType::UnsignedIntArray},
};

}  // namespace

const char *paramTypeName(ParamType type)
{
    for (const auto &t : kTypes)
        if (t.type == type) return t.text;
    return "?";
}

std::optional<ParamType> paramTypeNamed(std::string_view text)
{
    for (const auto &t : kTypes)
        if (text == t.text) return t.type;
    return std::nullopt;
}

ParamType paramType(const ZAV_PARAM &param)
{
    // A null type text skips the lookup and ends in the same refusal as an unknown one.
    if (param.type != nullptr)
        if (std::optional<ParamType> t = paramTypeNamed(param.type)) return *t;
    throw BadInput(quoted(param.name) + " has an unknown type " + quoted(param.type ? param.type : "(null)"));
}

bool isInput(const ZAV_PARAM &param)
{
    // A null class or any text other than "input" counts as not an input, and planInputs then
    // refuses to set that parameter.
    return param.class_ != nullptr && std::strcmp(param.class_, "input") == 0;
}

std::vector<ZAV_PARAM *> paramsOf(ZAV_DESCRIPTOR *descriptor)
{
    std::vector<ZAV_PARAM *> out;
    // The table must end with an entry whose name is null or empty, since nothing else stops the
    // walk. The result points at the records themselves, in table order.
    for (ZAV_PARAM *p = descriptor->params; p->name != nullptr && p->name[0] != '\0'; ++p) out.push_back(p);
    return out;
}

std::optional<int64_t> parseBound(const ZAV_PARAM &param, const char *text)
{
    if (text == nullptr || text[0] == '\0') return std::nullopt;
    auto value = decimal(text);
    // A bound beyond 64 bits is refused here too, because decimal returns nothing for it.
    if (!value) throw BadInput(quoted(param.name) + " has a malformed bound " + quoted(text) + " in its declaration");
    return value;
}

// The sign comes from the lower bound alone; without one the parameter is unsigned.
bool isSigned(const ZAV_PARAM &param)
{
    auto lo = parseBound(param, param.minValue);
    return lo && *lo < 0;
}

Range allowedRange(const ZAV_PARAM &param)
{
    Range type = isSigned(param) ? Range{kSignedMin, kSignedMax} : Range{0, kUnsignedMax};
    auto lo = parseBound(param, param.minValue);
    auto hi = parseBound(param, param.maxValue);
    // Each declared bound can only narrow the type's range. With bounds "-10" and "3000000000" the
    // type is signed, so the result is -10 to 2147483647.
    return Range{lo ? std::max(*lo, type.lo) : type.lo, hi ? std::min(*hi, type.hi) : type.hi};
}

std::string rangeText(const ZAV_PARAM &param)
{
    Range r = allowedRange(param);
    std::string text = std::to_string(r.lo) + " to " + std::to_string(r.hi);
    auto hi = parseBound(param, param.maxValue);
    if (hi && *hi > r.hi)
        text +=
            "; the declared bound " + std::string(param.maxValue) + " exceeds what a 32-bit " + param.type + " carries";
    return text;
}

size_t invalidUtf8At(std::string_view text)
{
    // Advances by whole characters, so continuation bytes are not mistaken for starts. Empty text
    // gives npos.
    for (size_t i = 0; i < text.size();) {
        size_t n = sequenceLength(text, i);
        if (n == 0) return i;
        i += n;
    }
    return std::string_view::npos;
}

std::string printable(const std::string &text)
{
    std::string out;
    char esc[16];
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = sequenceLength(text, i);
        // A bad byte is escaped alone and decoding resumes at the next one, so valid characters
        // after it are kept.
        if (n == 0) {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
            i++;
            continue;
        }
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // C1 control characters (U+0080 to U+009F) act on some terminals.
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += esc;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            // Doubling the backslash keeps a typed backslash and "n" distinct from an escaped
            // newline.
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

uint32_t parseNumber(const ZAV_PARAM &param, std::string_view text)
{
    auto value = decimal(text);
    // Digits without a value mean a number beyond 64 bits, such as 99999999999999999999. It is
    // reported as out of range rather than as not being a number.
    if (!value && isDecimalText(text))
        throw BadInput(quoted(param.name) + " = " + printable(std::string(text)) + " is out of range (allowed " +
                       rangeText(param) + ")");
    if (!value)
        throw BadInput(quoted(param.name) + " needs a whole decimal number, not " + quoted(text) + " (allowed " +
                       rangeText(param) + ")");
    Range r = allowedRange(param);
    if (*value < r.lo || *value > r.hi)
        throw BadInput(quoted(param.name) + " = " + std::string(text) + " is out of range (allowed " +
                       rangeText(param) + ")");
    // The value already fits 32 bits, signed or unsigned, so the conversion loses nothing: -5 is
    // stored as 4294967291.
    return static_cast<uint32_t>(*value);
}

BOOLEAN parseBoolean(const ZAV_PARAM &param, std::string_view text)
{
    // Case is folded in a copy, while the message quotes the text as entered. Surrounding spaces
    // and "1" or "0" are refused.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "true") return 1;
    if (lower == "false") return 0;
    throw BadInput(quoted(param.name) + " needs true or false, not " + quoted(text));
}

uint64_t parseSeed(std::string_view text)
{
    uint64_t seed = 0;
    // all_of is true for an empty range, so emptiness is tested separately.
    bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    // from_chars also reports overflow for a long digit run followed by other characters.
    // Requiring `digits` sends such text to the malformed message below.
    if (digits && ec == std::errc::result_out_of_range)
        throw BadInput("--seed " + std::string(text) + " is out of range (allowed 0 to 18446744073709551615)");
    if (!digits || ec != std::errc() || end != text.data() + text.size())
        throw BadInput("--seed needs a decimal number from 0 to 18446744073709551615, not " + quoted(text));
    return seed;
}

std::vector<std::string> parseFaultList(std::string_view text, const FaultCheck &check)
{
    std::vector<std::string> faults;
    size_t start = 0;
    // Runs at least once and once more after each comma, so "" and the end of "a," both hand an
    // empty name to `check`.
    while (true) {
        size_t comma = text.find(',', start);
        std::string name(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (std::string why; !check(name, &why)) throw BadInput("--fault: " + printable(why));
        // Repeats are dropped only after passing `check`: "a,b,a" gives a, b.
        if (std::find(faults.begin(), faults.end(), name) == faults.end()) faults.push_back(name);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return faults;
}

std::vector<InputValue> planInputs(ZAV_DESCRIPTOR *descriptor, const std::vector<std::string> &overrides)
{
    std::vector<ZAV_PARAM *> params = paramsOf(descriptor);
    // One slot per parameter, outputs included, so that a position in `params` is also the
    // position in `given`. An empty slot means no override was given.
    std::vector<std::optional<InputValue>> given(params.size());
    for (const std::string &o : overrides) {
        // The first '=' separates name and value. Later ones belong to the value, so "label=a=b"
        // sets label to "a=b".
        size_t eq = o.find('=');
        if (eq == std::string::npos) throw BadInput("expected name=value, not " + quoted(o));
        std::string name = o.substr(0, eq);
        auto it = std::find_if(params.begin(), params.end(), [&](ZAV_PARAM *p) { return name == p->name; });
        if (it == params.end())
            throw BadInput(std::string(descriptor->name) + " has no parameter " + quoted(name) +
                           " (inputs: " + inputNames(descriptor) + ")");
        if (!isInput(**it))
            throw BadInput(quoted(name) + " is an output of " + descriptor->name +
                           " and cannot be set (inputs: " + inputNames(descriptor) + ")");
        auto &slot = given[static_cast<size_t>(it - params.begin())];
        if (slot) throw BadInput(quoted(name) + " is given twice");
        slot = valueOf(*it, std::string_view(o).substr(eq + 1));
    }
    std::vector<InputValue> plan;
    for (size_t i = 0; i < params.size(); i++) {
        if (!isInput(*params[i])) continue;
        // A default is parsed only where no override was given, so an override also serves an
        // input whose default is missing or unusable.
        plan.push_back(given[i] ? *given[i] : defaultOf(params[i]));
    }
    return plan;
}

}  // namespace zavrun
