// Running one test through its descriptor; see execute.h.
#include "execute.h"

#include "zavKit.h"

#include <chrono>
#include <cstring>
#include <memory>

// The family of each test of the directory (the generated directory unit).
extern "C" const char *const zavDirectoryFamily[];

namespace zavrun {

namespace {

// The empty text string outputs point to outside a run.
char kEmptyText[] = "";

// Buffers the records point into during one run; they outlive the call.
struct Attachments {
    std::vector<std::vector<uint32_t>> arrays;
    std::vector<std::unique_ptr<char[]>> texts;
};

// Writes the plan into the input records. String inputs point into the
// plan, which outlives the run.
void writeInputs(const std::vector<InputValue> &plan)
{
    for (const InputValue &v : plan) {
        switch (v.type) {
            case ParamType::Boolean: v.param->value.boolValue = v.flag; break;
            case ParamType::String: v.param->value.charValue = const_cast<char *>(v.text.c_str()); break;
            case ParamType::UnsignedInt: v.param->value.intValue = v.number; break;
            case ParamType::UnsignedLong: v.param->value.longValue = v.number; break;
            case ParamType::UnsignedIntArray: break;
        }
    }
}

// Resets every output and attaches zeroed buffers to arrays and texts.
void attachOutputs(ZAV_DESCRIPTOR *descriptor, Attachments &att)
{
    for (ZAV_PARAM *p : paramsOf(descriptor)) {
        if (isInput(*p)) continue;
        switch (paramType(*p)) {
            case ParamType::Boolean: p->value.boolValue = 0; break;
            case ParamType::UnsignedInt: p->value.intValue = 0; break;
            case ParamType::UnsignedLong: p->value.longValue = 0; break;
            case ParamType::String:
                att.texts.push_back(std::make_unique<char[]>(kStringOutputBytes));
                p->value.charValue = att.texts.back().get();
                break;
            case ParamType::UnsignedIntArray:
                att.arrays.emplace_back(std::max<uint32_t>(p->arrayLength, 1), 0u);
                p->value.intArrayValue = att.arrays.back().data();
                break;
        }
    }
}

// A text output as reported: bounded by the runner's buffer when it still
// points there; a text of the test's own is read to its terminator.
std::optional<std::string> textOutput(const char *text, const Attachments &att)
{
    if (text == nullptr) return std::nullopt;
    for (const auto &buffer : att.texts)
        if (text == buffer.get()) return std::string(text, strnlen(text, kStringOutputBytes));
    return std::string(text);
}

// A stored number as reported: signed inputs (negative lower bound) as
// their 32-bit two's complement reading.
int64_t numberOf(const ZAV_PARAM &p, uint32_t stored)
{
    if (isInput(p) && isSigned(p)) return static_cast<int32_t>(stored);
    return stored;
}

// The reported value of `p` as it stands.
Value valueOf(const ZAV_PARAM *p, const Attachments &att)
{
    Value v{paramType(*p)};
    switch (v.type) {
        case ParamType::Boolean: v.flag = p->value.boolValue != 0; break;
        case ParamType::String: v.text = textOutput(p->value.charValue, att); break;
        case ParamType::UnsignedInt: v.number = numberOf(*p, p->value.intValue); break;
        case ParamType::UnsignedLong: v.number = numberOf(*p, p->value.longValue); break;
        case ParamType::UnsignedIntArray:
            if (p->value.intArrayValue != nullptr)
                v.array.assign(p->value.intArrayValue, p->value.intArrayValue + p->arrayLength);
            break;
    }
    return v;
}

// Every input, or every output, of the table, with its value.
std::vector<NamedValue> collect(ZAV_DESCRIPTOR *descriptor, bool inputs, const Attachments &att)
{
    std::vector<NamedValue> out;
    for (ZAV_PARAM *p : paramsOf(descriptor))
        if (isInput(*p) == inputs) out.push_back({p->name, valueOf(p, att)});
    return out;
}

// Leaves no pointer into the runner's buffers or the plan in the records.
void detach(ZAV_DESCRIPTOR *descriptor)
{
    for (ZAV_PARAM *p : paramsOf(descriptor)) {
        ParamType type = paramType(*p);
        if (type == ParamType::UnsignedIntArray) p->value.intArrayValue = nullptr;
        if (type == ParamType::String)
            p->value.charValue = isInput(*p) && p->defValue ? const_cast<char *>(p->defValue) : kEmptyText;
    }
}

}  // namespace

std::vector<ZAV_DESCRIPTOR *> directoryTests()
{
    std::vector<ZAV_DESCRIPTOR *> tests;
    for (ZAV_DESCRIPTOR **d = zavDirectory; *d != nullptr; ++d) tests.push_back(*d);
    return tests;
}

size_t findTest(std::string_view name)
{
    std::vector<ZAV_DESCRIPTOR *> tests = directoryTests();
    for (size_t i = 0; i < tests.size(); i++)
        if (name == tests[i]->name) return i;
    throw BadInput("no test \"" + printable(std::string(name)) + "\" in the directory (zavrun list shows them)");
}

const char *testFamily(std::string_view name)
{
    return zavDirectoryFamily[findTest(name)];
}

bool drivesBoard(size_t index)
{
    return zavDirectoryDrivesBoard[index] != 0;
}

RunResult runTest(ZAV_DESCRIPTOR *descriptor, const std::vector<InputValue> &plan, OnInitZero onInitZero)
{
    RunResult r{descriptor->name, descriptor->desc, descriptor->majorVersion, descriptor->minorVersion};
    Attachments att;
    writeInputs(plan);
    attachOutputs(descriptor, att);
    r.inputs = collect(descriptor, true, att);
    clearError();

    auto start = std::chrono::steady_clock::now();
    r.initResult = descriptor->initPt(descriptor) != 0;
    descriptor->isInit = 1;
    descriptor->testRunnable = r.initResult ? 1 : 0;
    if (r.initResult || onInitZero == OnInitZero::Run) {
        descriptor->passed = descriptor->entryPt(descriptor) != 0 ? 1 : 0;
        r.verdict = descriptor->passed ? Verdict::Pass : Verdict::Fail;
        r.outputs = collect(descriptor, false, att);
    } else {
        r.verdict = Verdict::Skipped;
    }
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (const char *message = zavErrorMessage()) r.error = message;
    detach(descriptor);
    return r;
}

const char *verdictText(Verdict verdict)
{
    switch (verdict) {
        case Verdict::Pass: return "pass";
        case Verdict::Fail: return "fail";
        case Verdict::Skipped: return "skipped";
    }
    return "fail";
}

}  // namespace zavrun
