// Helpers shared by the ATWD module tests: the descriptor and table check,
// the expected traces of the common board set-up, and a clean start for
// each test (generated table, reset fake HAL, no pending error).
#ifndef ATWD_TEST_SUPPORT_H
#define ATWD_TEST_SUPPORT_H

#include "hal_fake/hal_fake.h"
#include "zav/zav.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace atwdtest {

// One expected row of a parameter table; null where the field must be null.
struct ParamRow {
    const char *name, *klass, *type, *max, *min, *def, *size;
};

// The five DAC inputs every ATWD table begins with, followed by `rest`.
inline std::vector<ParamRow> dacRowsThen(std::initializer_list<ParamRow> rest)
{
    std::vector<ParamRow> rows = {
        {"atwd_sampling_speed_dac", "input", "unsignedInt", "4095", "0", "850", "1"},
        {"atwd_ramp_top_dac", "input", "unsignedInt", "4095", "0", "2097", "1"},
        {"atwd_ramp_bias_dac", "input", "unsignedInt", "4095", "0", "3000", "1"},
        {"atwd_analog_ref_dac", "input", "unsignedInt", "4095", "0", "2048", "1"},
        {"wave_floor_dac", "input", "unsignedInt", "4095", "0", "1925", "1"},
    };
    rows.insert(rows.end(), rest);
    return rows;
}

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

// A chip (1 for A, 0 for B) and channel to run on, with the trigger mask
// of that chip and the readout's buffer bits for that channel.
struct ChipCase {
    uint32_t chip, channel;
    int mask, buffers;
    bool chipA() const { return chip == 1; }
};

// The five shared DAC loads of chip A (channels 0-2) or chip B (4-6), the
// analog reference and the pedestal DAC, in the order a test loads them.
inline std::vector<std::string> dacLoadTrace(bool chipA, uint32_t pedestal = 1925)
{
    const int base = chipA ? 0 : 4;
    return {"halWriteDAC(" + std::to_string(base) + ", 850)", "halWriteDAC(" + std::to_string(base + 1) + ", 2097)",
            "halWriteDAC(" + std::to_string(base + 2) + ", 3000)", "halWriteDAC(3, 2048)",
            "halWriteDAC(7, " + std::to_string(pedestal) + ")"};
}

// One prescan of chip `mask`: eight forced captures, each waited for and
// followed by a millisecond's pause.
inline std::vector<std::string> prescanTrace(int mask)
{
    const std::string m = std::to_string(mask);
    std::vector<std::string> trace;
    for (int i = 0; i < 8; i++) {
        trace.push_back("hal_FPGA_TEST_trigger_forced(" + m + ")");
        trace.push_back("hal_FPGA_TEST_readout_done(" + m + ")");
        trace.push_back("halUSleep(1000)");
    }
    return trace;
}

// `count` captures of chip `mask`: the trigger call `trigger` (e.g.
// "hal_FPGA_TEST_trigger_disc"), then the ATWD readout of `buffers`.
inline std::vector<std::string> captureTrace(const std::string &trigger, int mask, int buffers, int count)
{
    const std::string m = std::to_string(mask);
    std::vector<std::string> trace;
    for (int i = 0; i < count; i++) {
        trace.push_back(trigger + "(" + m + ")");
        trace.push_back("hal_FPGA_TEST_readout(" + std::to_string(buffers) + ", 128, 0, 0, " + m + ")");
    }
    return trace;
}

// The parts of a trace, one after the other.
inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> trace;
    for (const std::vector<std::string> &part : parts) trace.insert(trace.end(), part.begin(), part.end());
    return trace;
}

// A capture whose 128 ATWD samples all read `level`.
inline halfake::Capture flatCapture(short level)
{
    return halfake::Capture{std::vector<short>(128, level), {}};
}

// The scalar value of the parameter `name` of `d`.
inline uint32_t &intParam(ZAV_DESCRIPTOR &d, const char *name)
{
    return getParamByName(&d, name)->value.intValue;
}

// Sets the five shared DAC inputs to their defaults, the pedestal DAC to
// `pedestal`.
inline void setDacInputs(ZAV_DESCRIPTOR &d, uint32_t pedestal = 1925)
{
    intParam(d, "atwd_sampling_speed_dac") = 850;
    intParam(d, "atwd_ramp_top_dac") = 2097;
    intParam(d, "atwd_ramp_bias_dac") = 3000;
    intParam(d, "atwd_analog_ref_dac") = 2048;
    intParam(d, "wave_floor_dac") = pedestal;
}

// Lets the array output `name` of `d` write into `buffer`.
inline void attachArray(ZAV_DESCRIPTOR &d, const char *name, std::vector<uint32_t> &buffer)
{
    getParamByName(&d, name)->value.intArrayValue = buffer.data();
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

private:
    ZAV_DESCRIPTOR &descriptor_;
};

}  // namespace atwdtest

#endif
