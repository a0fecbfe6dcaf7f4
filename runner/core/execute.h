// Running one test through its descriptor: the directory walk, writing a
// plan of inputs into the records, attaching output buffers, calling
// initPt and entryPt, and collecting every output, the verdict and the
// error holder's text.
#ifndef ZAVRUN_EXECUTE_H
#define ZAVRUN_EXECUTE_H

#include "params.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zavrun {

// Bytes of the writable buffer behind every "string" output. A test that
// copies a text into it stops at this size.
constexpr size_t kStringOutputBytes = ZAV_STRING_OUTPUT_BYTES;

// The tests of the linked directory, in order.
std::vector<ZAV_DESCRIPTOR *> directoryTests();

// The position of test `name` in the directory; BadInput when absent.
size_t findTest(std::string_view name);

// The family the product list gives test `name` ("atwd", "fadc", ...);
// BadInput when the directory has no such test.
const char *testFamily(std::string_view name);

// Whether the test at `index` of the directory drives the board.
bool drivesBoard(size_t index);

// A parameter's value as reported.
struct Value {
    ParamType type;
    bool flag = false;                // boolean
    int64_t number = 0;               // unsignedInt, unsignedLong; signed inputs as signed
    std::optional<std::string> text;  // string; nullopt for a null pointer
    std::vector<uint32_t> array;      // unsignedIntArray
};

struct NamedValue {
    std::string name;
    Value value;
};

enum class Verdict { Pass, Fail, Skipped };

// What a test whose initPt returns 0 gets: run anyway, or skipped.
enum class OnInitZero { Run, Skip };

struct RunResult {
    std::string test;
    std::string description;
    int32_t majorVersion = 0;
    int32_t minorVersion = 0;
    std::vector<NamedValue> inputs;
    std::vector<NamedValue> outputs;  // empty when skipped
    bool initResult = false;
    Verdict verdict = Verdict::Fail;
    double wallSeconds = 0;
    std::optional<std::string> error;  // the error holder's text after the run
};

// Runs `descriptor` with `plan`. Before the call: the error holder is
// cleared, inputs are written, scalar outputs reset to 0, string outputs
// pointed at an empty writable buffer of kStringOutputBytes and array
// outputs at zeroed buffers of arrayLength. After it the records hold no
// pointer into the runner's buffers any more: arrays are null again and
// texts point to their default or to the empty text, as generated.
RunResult runTest(ZAV_DESCRIPTOR *descriptor, const std::vector<InputValue> &plan, OnInitZero onInitZero);

// "pass", "fail" or "skipped".
const char *verdictText(Verdict verdict);

}  // namespace zavrun

#endif
