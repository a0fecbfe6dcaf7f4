// The high-voltage ramp test through its descriptor, against the recording
// fake HAL: the set points it visits, its verdict on the worst step, and
// the copied identification text.
#include "cathode_supply_climb_defs.h"
#include "hv_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace hvtest;

struct Outputs {
    BOOLEAN passed = 0;
    std::string id;
    uint32_t worstSet = 0, worstRead = 0;
    std::string error;
};

class CathodeSupplyClimb : public ModuleTest {
protected:
    CathodeSupplyClimb() : ModuleTest(cathode_supply_climb_descriptor) {}

    // Runs with the three inputs, the millivolt outputs holding kUntouched.
    Outputs ramp(uint32_t minVolt, uint32_t maxVolt, uint32_t stepVolt)
    {
        set("hv_min_volt", minVolt);
        set("hv_max_volt", maxVolt);
        set("hv_step_volt", stepVolt);
        set("hv_worst_set_mvolt", kUntouched);
        set("hv_worst_read_mvolt", kUntouched);
        id.attach(cathode_supply_climb_descriptor, "hv_id");
        Outputs o;
        o.passed = run();
        o.id = id.text();
        o.worstSet = out("hv_worst_set_mvolt");
        o.worstRead = out("hv_worst_read_mvolt");
        o.error = heldError();
        return o;
    }

    TextBuffer id;
};

// The set points written in the ramp loop, in order (the first write
// before the loop left out).
std::vector<int64_t> rampSetPoints()
{
    std::vector<int64_t> out;
    const std::vector<halfake::Call> calls = halfake::callsTo("halWriteActiveBaseDAC");
    for (size_t i = 1; i < calls.size(); i++) out.push_back(calls[i].args[0]);
    return out;
}

TEST_F(CathodeSupplyClimb, DescriptorAndTable)
{
    expectDescriptor(cathode_supply_climb_descriptor, "cathode_supply_climb", "PMT High Voltage Ramp", 0u,
                     {
                         {"hv_min_volt", "input", "unsignedInt", "2047", "0", "1000", "1"},
                         {"hv_max_volt", "input", "unsignedInt", "2047", "0", "1600", "1"},
                         {"hv_step_volt", "input", "unsignedInt", "2047", "1", "200", "1"},
                         {"hv_id", "output", "string", nullptr, nullptr, nullptr, "1"},
                         {"hv_worst_set_mvolt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"hv_worst_read_mvolt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                     });
}

// 100 to 200 V in 30 V steps: 100, 130, 160, 190, 200, 170, 140, 110, 100,
// each settled 10 s and read back, the base off before and after.
TEST_F(CathodeSupplyClimb, VisitsEachStepUpAndDownLandingOnBothEnds)
{
    halfake::setHVSerial("HV0042");
    readBackSetPointPlus(0);
    Outputs o = ramp(100, 200, 30);
    std::vector<std::string> want = {"halPowerDownBase()"};
    for (const std::string &c : baseOnTrace(200)) want.push_back(c);
    want.push_back("halHVSerial()");
    for (int level : {200, 260, 320, 380, 400, 340, 280, 220, 200}) {
        want.push_back("halWriteActiveBaseDAC(" + std::to_string(level) + ")");
        want.push_back("halUSleep(10000000)");
        want.push_back("halReadBaseADC()");
    }
    want.push_back("halPowerDownBase()");
    EXPECT_EQ(halfake::trace(), want);
    EXPECT_EQ(o.passed, 1);
    EXPECT_EQ(o.id, "HV0042");
}

// Range shapes: one voltage; a step beyond the range; a reversed range,
// which runs 0 to 2047 V whatever the two ends were.
TEST_F(CathodeSupplyClimb, RangeShapes)
{
    struct Case {
        uint32_t minVolt, maxVolt, stepVolt;
        std::vector<int64_t> levels;
    } cases[] = {
        {150, 150, 30, {300}},
        {100, 200, 500, {200, 400, 200}},
        {500, 100, 1000, {0, 2000, 4000, 4094, 2094, 94, 0}},
    };
    for (const Case &c : cases) {
        startClean(cathode_supply_climb_descriptor);
        readBackSetPointPlus(0);
        Outputs o = ramp(c.minVolt, c.maxVolt, c.stepVolt);
        EXPECT_EQ(rampSetPoints(), c.levels) << c.minVolt << ".." << c.maxVolt << " by " << c.stepVolt;
        EXPECT_EQ(halfake::callsTo("halWriteActiveBaseDAC").front().args[0], c.levels.front());
        EXPECT_EQ(o.passed, 1);
    }
}

// The worst step's error against the 10-count limit, either side of the
// set point; the outputs name that step in millivolts.
TEST_F(CathodeSupplyClimb, WorstErrorTenCountsPassesElevenFails)
{
    struct Case {
        int64_t offset;
        BOOLEAN passed;
    } cases[] = {{10, 1}, {11, 0}, {-10, 1}, {-11, 0}};
    for (const Case &c : cases) {
        startClean(cathode_supply_climb_descriptor);
        // Only the step at 130 V (260 counts) is off.
        halfake::setReturnSource("halReadBaseADC", [&c](const halfake::Call &) {
            int64_t set = halfake::lastBaseDAC().value_or(0);
            return set == 260 ? set + c.offset : set;
        });
        Outputs o = ramp(100, 200, 30);
        EXPECT_EQ(o.passed, c.passed) << c.offset;
        EXPECT_EQ(o.worstSet, 130000u) << c.offset;
        EXPECT_EQ(o.worstRead, static_cast<uint32_t>((260 + c.offset) * 500)) << c.offset;
    }
}

// On equal errors the earlier step stays the worst.
TEST_F(CathodeSupplyClimb, EqualErrorsKeepTheEarlierStep)
{
    readBackSetPointPlus(-3);
    Outputs o = ramp(100, 200, 30);
    EXPECT_EQ(o.worstSet, 100000u);
    EXPECT_EQ(o.worstRead, 98500u);
}

// No step differs: the millivolt outputs are not written; hv_id is.
TEST_F(CathodeSupplyClimb, PerfectBaseLeavesTheMillivoltOutputsAlone)
{
    halfake::setHVSerial("HVBASE-7");
    readBackSetPointPlus(0);
    Outputs o = ramp(1000, 1600, 200);
    EXPECT_EQ(o.passed, 1);
    EXPECT_EQ(o.worstSet, kUntouched);
    EXPECT_EQ(o.worstRead, kUntouched);
    EXPECT_EQ(o.id, "HVBASE-7");
}

// A step of 0 would never reach the upper end: refused before the board is
// touched, every output as it was.
TEST_F(CathodeSupplyClimb, StepZeroIsRefused)
{
    Outputs o = ramp(100, 200, 0);
    EXPECT_EQ(o.passed, 0);
    EXPECT_EQ(o.error, "cathode_supply_climb: hv_step_volt must be at least 1");
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(o.worstSet, kUntouched);
    EXPECT_EQ(o.id, "");
}

// The identification text is copied bounded by the runner's buffer: a text
// longer than it keeps its first ZAV_STRING_OUTPUT_BYTES - 1 characters
// and a terminator, and nothing beyond the buffer is written.
TEST_F(CathodeSupplyClimb, IdentificationCopyIsBoundedByTheRunnersBuffer)
{
    const std::string longText(ZAV_STRING_OUTPUT_BYTES + 40, 'V');
    halfake::setHVSerial(longText);
    readBackSetPointPlus(0);
    Outputs o = ramp(1000, 1000, 200);
    EXPECT_EQ(o.id, longText.substr(0, ZAV_STRING_OUTPUT_BYTES - 1));
    EXPECT_TRUE(id.guardIntact());
}

}  // namespace
