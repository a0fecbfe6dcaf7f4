// Turning operator text into parameter values: bounds, numbers, booleans,
// and the plan of every input of one run. Nothing here touches the
// parameter records; a plan is written into them only when a run starts.
#ifndef ZAVRUN_PARAMS_H
#define ZAVRUN_PARAMS_H

#include "zav/zav.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zavrun {

// Input that cannot be used: an unknown test or parameter, malformed or
// out-of-range text, an output given as input. The message is one line
// naming the parameter and, for numbers, the allowed range.
struct BadInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class ParamType { Boolean, String, UnsignedInt, UnsignedLong, UnsignedIntArray };

// The type named by the record's type text; BadInput for a text no
// declaration may carry.
ParamType paramType(const ZAV_PARAM &param);

// A type's name as declarations write it ("unsignedInt"), and the type a
// name gives (none for a name no declaration may carry).
const char *paramTypeName(ParamType type);
std::optional<ParamType> paramTypeNamed(std::string_view text);

// True for class "input".
bool isInput(const ZAV_PARAM &param);

// The table of a descriptor up to its terminator (empty name).
std::vector<ZAV_PARAM *> paramsOf(ZAV_DESCRIPTOR *descriptor);

// A closed range of whole numbers.
struct Range {
    int64_t lo;
    int64_t hi;
};

// A bound text as a number: nullopt for null or "" (no bound on that side).
// BadInput when the declaration carries text that is not a decimal number.
std::optional<int64_t> parseBound(const ZAV_PARAM &param, const char *text);

// What an operator may enter for a numeric input: the declared bounds
// narrowed to what the 32-bit value can carry. Where the lower bound is
// negative the value is a signed 32-bit quantity in two's complement, so
// the type allows -2147483648 to 2147483647; otherwise 0 to 4294967295.
Range allowedRange(const ZAV_PARAM &param);

// "lo to hi", with a note where a declared bound lies beyond what the type
// carries (e.g. "Para4"'s "281474976710656").
std::string rangeText(const ZAV_PARAM &param);

// Whether inputs of this parameter are signed (its lower bound is negative).
bool isSigned(const ZAV_PARAM &param);

// Decimal text (optional leading '-') of a numeric input, checked against
// allowedRange; negative values come back as their 32-bit two's complement.
// Digits beyond what any range allows are refused as out of range.
uint32_t parseNumber(const ZAV_PARAM &param, std::string_view text);

// The position of the first byte of `text` that starts no well-formed
// UTF-8 character, or npos when the whole text is UTF-8.
size_t invalidUtf8At(std::string_view text);

// Text safe to print on a terminal: control characters, backslash and
// bytes that are not UTF-8 escaped (\n, \t, \x1b, \u0085), so that no
// value can start a line of its own.
std::string printable(const std::string &text);

// "true" or "false" in any case, as 1 or 0.
BOOLEAN parseBoolean(const ZAV_PARAM &param, std::string_view text);

// A parsed seed: decimal digits only, fitting 64 bits.
uint64_t parseSeed(std::string_view text);

// Whether a fault name names a fault the board can be built with; false
// with the reason, which names the fault, when not.
using FaultCheck = std::function<bool(const std::string &name, std::string *why)>;

// A comma-separated list of fault names, each passing `check`; repeats are
// dropped, order kept. An empty name or list is refused as `check` refuses
// it, after "--fault: ".
std::vector<std::string> parseFaultList(std::string_view text, const FaultCheck &check);

// The value one input will hold during a run.
struct InputValue {
    ZAV_PARAM *param;
    ParamType type;
    uint32_t number = 0;  // unsignedInt / unsignedLong, as stored
    BOOLEAN flag = 0;     // boolean
    std::string text;     // string
};

// Every input of `descriptor`, in table order: the default unless an
// override "name=value" names it. Refuses (BadInput) an override without
// '=', an unknown name, an output, a name given twice, a string that is
// not UTF-8, and any value or default that does not parse or lies outside
// its range.
std::vector<InputValue> planInputs(ZAV_DESCRIPTOR *descriptor, const std::vector<std::string> &overrides);

}  // namespace zavrun

#endif
