// Helpers of the high-voltage family's module tests: the base's power-up
// and power-down traces, read-backs that follow the set point, and a
// runner-like buffer behind the copied identification text. The generic
// helpers (descriptor check, clean start, ModuleTest) come with them.
#ifndef HV_TEST_SUPPORT_H
#define HV_TEST_SUPPORT_H

#include "hal_fake/hal_fake.h"
#include "module_test_support.h"
#include "zav/zav.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hvtest {

using namespace moduletest;

// A value an output keeps when the test does not write it.
constexpr uint32_t kUntouched = 0xDEADBEEFu;

// The base switched on at `count`: power up, HV on, set point.
inline std::vector<std::string> baseOnTrace(int64_t count)
{
    return {"halPowerUpBase()", "halEnableBaseHV()", "halWriteActiveBaseDAC(" + std::to_string(count) + ")"};
}

// Read-backs of the set point last written plus `offset` counts.
inline void readBackSetPointPlus(int64_t offset)
{
    halfake::setReturnSource("halReadBaseADC",
                             [offset](const halfake::Call &) { return halfake::lastBaseDAC().value_or(0) + offset; });
}

// The buffer the runner attaches behind a copied string output, empty at
// first, and a guard beyond it that a bounded copy never reaches.
struct TextBuffer {
    static constexpr char kGuard = '#';
    static constexpr size_t kGuardBytes = 16;
    std::array<char, ZAV_STRING_OUTPUT_BYTES + kGuardBytes> bytes{};

    TextBuffer()
    {
        for (size_t i = ZAV_STRING_OUTPUT_BYTES; i < bytes.size(); i++) bytes[i] = kGuard;
    }
    // Points the string output `name` of `d` at the buffer.
    void attach(ZAV_DESCRIPTOR &d, const char *name) { getParamByName(&d, name)->value.charValue = bytes.data(); }
    std::string text() const { return std::string(bytes.data(), strnlen(bytes.data(), bytes.size())); }
    bool guardIntact() const
    {
        for (size_t i = ZAV_STRING_OUTPUT_BYTES; i < bytes.size(); i++)
            if (bytes[i] != kGuard) return false;
        return true;
    }
};

}  // namespace hvtest

#endif
