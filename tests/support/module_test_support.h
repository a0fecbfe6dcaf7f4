// Helpers for the unit tests of any test module against the recording fake:
// the descriptor and table check, a clean start for each test (generated
// table, reset fake HAL, no pending error), a fixture that runs a module
// through its descriptor, and the joining of expected call traces. A family
// adds its own helpers in tests/<family>/<family>_test_support.h.
#ifndef MODULE_TEST_SUPPORT_H
#define MODULE_TEST_SUPPORT_H

#include "hal_fake/hal_fake.h"
#include "zav/zav.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace moduletest {

// One expected row of a parameter table; null where the field must be null.
struct ParamRow {
    const char *name, *klass, *type, *max, *min, *def, *size;
};

// Checks name, description, version 1.0 and FPGA dependencies of `d`, and
// that its table holds exactly `rows` (every field, a null kept apart from
// "") closed by the empty-named terminator. A wrong parameter count fails
// and stops the row comparison, which would read past the table.
inline void expectDescriptor(const ZAV_DESCRIPTOR &d, const char *name, const char *desc, uint32_t fpga,
                             const std::vector<ParamRow> &rows)
{
    EXPECT_STREQ(d.name, name);
    EXPECT_STREQ(d.desc, desc);
    EXPECT_EQ(d.majorVersion, 1);
    EXPECT_EQ(d.minorVersion, 0);
    EXPECT_EQ(d.fpgaDependencies, fpga);
    ASSERT_EQ(d.nParams, static_cast<int32_t>(rows.size()));
    static const char *const fields[] = {"name", "class", "type", "maxValue", "minValue", "defValue", "arraySize"};
    for (size_t i = 0; i < rows.size(); i++) {
        const ZAV_PARAM &p = d.params[i];
        const ParamRow &r = rows[i];
        const char *got[] = {p.name, p.class_, p.type, p.maxValue, p.minValue, p.defValue, p.arraySize};
        const char *want[] = {r.name, r.klass, r.type, r.max, r.min, r.def, r.size};
        for (size_t f = 0; f < std::size(fields); f++) EXPECT_STREQ(got[f], want[f]) << r.name << " " << fields[f];
    }
    EXPECT_STREQ(d.params[rows.size()].name, "");
}

// The parts of a trace, one after the other.
inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> trace;
    for (const std::vector<std::string> &part : parts) trace.insert(trace.end(), part.begin(), part.end());
    return trace;
}

// The scalar value of the parameter `name` of `d`.
inline uint32_t &intParam(ZAV_DESCRIPTOR &d, const char *name)
{
    return getParamByName(&d, name)->value.intValue;
}

// Lets the array output `name` of `d` write into `buffer`.
inline void attachArray(ZAV_DESCRIPTOR &d, const char *name, std::vector<uint32_t> &buffer)
{
    getParamByName(&d, name)->value.intArrayValue = buffer.data();
}

// The error holder's text, "" when it holds none.
inline std::string heldError()
{
    const char *text = zavErrorMessage();
    return text != nullptr ? text : "";
}

// Puts the table of `d` back to the values it held when first seen here:
// the generated ones, as the first call comes before any test touched it.
inline void restoreTable(ZAV_DESCRIPTOR &d)
{
    static std::map<const ZAV_PARAM *, std::vector<ZAV_PARAM>> pristine;
    auto it = pristine.try_emplace(d.params, d.params, d.params + d.nParams + 1).first;
    std::copy(it->second.begin(), it->second.end(), d.params);
}

// A clean start: generated table, reset fake HAL, no pending error.
inline void startClean(ZAV_DESCRIPTOR &d)
{
    restoreTable(d);
    halfake::reset();
    clearError();
}

// An input value a test refuses before it touches the board, and the
// reason it leaves in the error holder.
struct Refusal {
    const char *input;
    uint32_t value;
    const char *error;
};

// Runs `d` with `r.input` set to `r.value`: it fails, makes no HAL call,
// leaves `r.error` in the error holder, and its scalar outputs `zeroed` and
// every element of each of `arrays` read 0.
inline void expectRefused(ZAV_DESCRIPTOR &d, const Refusal &r, const std::vector<const char *> &zeroed,
                          std::initializer_list<const std::vector<uint32_t> *> arrays)
{
    SCOPED_TRACE(std::string(r.input) + " = " + std::to_string(r.value));
    intParam(d, r.input) = r.value;
    EXPECT_EQ(d.entryPt(&d), 0);
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(heldError(), r.error);
    for (const char *name : zeroed) EXPECT_EQ(intParam(d, name), 0u) << name;
    for (const std::vector<uint32_t> *array : arrays) EXPECT_EQ(*array, std::vector<uint32_t>(array->size(), 0));
}

// The refusal of a loop_count of 0.
inline void expectZeroLoopCountRefused(ZAV_DESCRIPTOR &d, const std::string &error,
                                       std::initializer_list<const char *> zeroed, const std::vector<uint32_t> &array)
{
    expectRefused(d, {"loop_count", 0, error.c_str()}, zeroed, {&array});
}

// A fixture that runs one module through its descriptor, as the runner
// does, each test from a clean start.
class ModuleTest : public ::testing::Test {
protected:
    explicit ModuleTest(ZAV_DESCRIPTOR &d) : descriptor_(d) {}
    void SetUp() override { startClean(descriptor_); }
    void TearDown() override { clearError(); }

    ZAV_PARAM *param(const char *name) const { return getParamByName(&descriptor_, name); }
    void set(const char *name, uint32_t value) const { param(name)->value.intValue = value; }
    uint32_t out(const char *name) const { return param(name)->value.intValue; }
    BOOLEAN run() const { return descriptor_.entryPt(&descriptor_); }
    void expectRefused(const Refusal &r, const std::vector<const char *> &zeroed,
                       std::initializer_list<const std::vector<uint32_t> *> arrays) const
    {
        moduletest::expectRefused(descriptor_, r, zeroed, arrays);
    }

private:
    ZAV_DESCRIPTOR &descriptor_;
};

}  // namespace moduletest

#endif
