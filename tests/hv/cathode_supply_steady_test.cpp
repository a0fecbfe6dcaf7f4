// The high-voltage stability test through its descriptor, against the
// recording fake HAL: its sequence and waits, the sample count, the single-
// precision statistics against each of the four limits, the refused inputs
// and the sample buffer that cannot be obtained.
#include "cathode_supply_steady_defs.h"
#include "failing_allocation.h"
#include "hv_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace hvtest;

struct Inputs {
    uint32_t setVolt = 1200;
    uint32_t runSec = 3;
    uint32_t sampleMs = 1000;
    uint32_t waitSec = 0;
};

struct Outputs {
    BOOLEAN passed = 0;
    std::string id;
    uint32_t mean = 0, min = 0, max = 0, rms = 0;
    std::string error;
};

// `count` read-backs: `value` except where `others` says.
std::vector<int64_t> samples(size_t count, int64_t value, const std::vector<std::pair<int64_t, size_t>> &others = {})
{
    std::vector<int64_t> out;
    for (const auto &[v, n] : others) out.insert(out.end(), n, v);
    out.insert(out.end(), count - out.size(), value);
    return out;
}

class CathodeSupplySteady : public ModuleTest {
protected:
    CathodeSupplySteady() : ModuleTest(cathode_supply_steady_descriptor) {}

    // Runs with `in`, the numeric outputs holding kUntouched.
    Outputs steady(const Inputs &in)
    {
        set("hv_set_volt", in.setVolt);
        set("run_time_sec", in.runSec);
        set("sample_time_ms", in.sampleMs);
        set("init_wait_sec", in.waitSec);
        for (const char *name : {"hv_read_mean_mvolt", "hv_read_min_mvolt", "hv_read_max_mvolt", "hv_read_rms_mvolt"})
            set(name, kUntouched);
        id.attach(cathode_supply_steady_descriptor, "hv_id");
        Outputs o;
        o.passed = run();
        o.id = id.text();
        o.mean = out("hv_read_mean_mvolt");
        o.min = out("hv_read_min_mvolt");
        o.max = out("hv_read_max_mvolt");
        o.rms = out("hv_read_rms_mvolt");
        o.error = heldError();
        return o;
    }

    TextBuffer id;
};

// The sleeps of the initial wait, in microseconds.
std::vector<int64_t> initialSleeps(uint32_t sampleMs)
{
    std::vector<int64_t> out;
    for (const halfake::Call &c : halfake::callsTo("halUSleep"))
        if (c.args[0] != int64_t{sampleMs} * 1000) out.push_back(c.args[0]);
    return out;
}

TEST_F(CathodeSupplySteady, DescriptorAndTable)
{
    expectDescriptor(cathode_supply_steady_descriptor, "cathode_supply_steady", "PMT High Voltage Stability", 0u,
                     {
                         {"hv_set_volt", "input", "unsignedInt", "2047", "0", "1200", "1"},
                         {"run_time_sec", "input", "unsignedInt", "3600", "10", "30", "1"},
                         {"sample_time_ms", "input", "unsignedInt", "5000", "10", "500", "1"},
                         {"init_wait_sec", "input", "unsignedInt", "3600", "0", "10", "1"},
                         {"hv_id", "output", "string", nullptr, nullptr, nullptr, "1"},
                         {"hv_read_mean_mvolt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"hv_read_min_mvolt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"hv_read_max_mvolt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"hv_read_rms_mvolt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                     });
}

// Base on at the set point, the identification, 25 s of initial wait as
// 10 s, 10 s and 5 s, three read-backs a second apart, the base off.
TEST_F(CathodeSupplySteady, SequenceWithInitialWaitAndSamples)
{
    halfake::setHVSerial("HV77");
    readBackSetPointPlus(0);
    Outputs o = steady({1200, 3, 1000, 25});
    std::vector<std::string> want = {"halPowerDownBase()"};
    for (const std::string &c : baseOnTrace(2400)) want.push_back(c);
    want.insert(want.end(), {"halHVSerial()", "halUSleep(10000000)", "halUSleep(10000000)", "halUSleep(5000000)"});
    for (int i = 0; i < 3; i++) want.insert(want.end(), {"halUSleep(1000000)", "halReadBaseADC()"});
    want.push_back("halPowerDownBase()");
    EXPECT_EQ(halfake::trace(), want);
    EXPECT_EQ(o.id, "HV77");
    EXPECT_EQ(o.passed, 1);
}

// The initial wait: none for 0; whole 10 s pieces and then the remainder,
// a remainder of 0 still slept.
TEST_F(CathodeSupplySteady, InitialWaitPieces)
{
    struct Case {
        uint32_t waitSec;
        std::vector<int64_t> sleeps;
    } cases[] = {
        {0, {}},
        {7, {7000000}},
        {20, {10000000, 10000000, 0}},
        {25, {10000000, 10000000, 5000000}},
    };
    for (const Case &c : cases) {
        startClean(cathode_supply_steady_descriptor);
        readBackSetPointPlus(0);
        steady({1200, 3, 1000, c.waitSec});
        EXPECT_EQ(initialSleeps(1000), c.sleeps) << c.waitSec;
    }
}

// run_time_sec x 1000 / sample_time_ms read-backs, truncated, each after
// one interval.
TEST_F(CathodeSupplySteady, SampleCount)
{
    struct Case {
        uint32_t runSec, sampleMs;
        size_t reads;
    } cases[] = {{60, 1000, 60}, {60, 7000, 8}, {30, 500, 60}, {2, 1000, 2}};
    for (const Case &c : cases) {
        startClean(cathode_supply_steady_descriptor);
        readBackSetPointPlus(0);
        steady({1200, c.runSec, c.sampleMs, 0});
        EXPECT_EQ(halfake::countOf("halReadBaseADC"), c.reads) << c.runSec << " s / " << c.sampleMs << " ms";
        EXPECT_EQ(halfake::countOf("halUSleep"), c.reads);
    }
}

// A read-back that never changes: RMS 0, the extremes at the mean.
TEST_F(CathodeSupplySteady, SteadyReadBackAtTheSetPoint)
{
    readBackSetPointPlus(0);
    Outputs o = steady({1500, 10, 500, 0});
    EXPECT_EQ(o.mean, 1500000u);
    EXPECT_EQ(o.min, 1500000u);
    EXPECT_EQ(o.max, 1500000u);
    EXPECT_EQ(o.rms, 0u);
    EXPECT_EQ(o.passed, 1);
}

// Each limit on either side, with read-backs whose single-precision
// statistics land exactly there (counts of 0.5 V; 256 or 4096 samples
// keep the mean's quotients exact).
TEST_F(CathodeSupplySteady, LimitsOnEitherSide)
{
    struct Case {
        const char *name;
        uint32_t setVolt;
        std::vector<int64_t> reads;
        uint32_t mean, min, max, rms;
        BOOLEAN passed;
    } cases[] = {
        {"rms 1000", 1200, samples(256, 2400, {{2403, 55}, {2397, 55}, {2402, 4}, {2398, 4}}), 1200000, 1198500,
         1201500, 1000, 1},
        {"rms 1001", 1200, samples(256, 2400, {{2404, 32}, {2396, 32}}), 1200000, 1198000, 1202000, 1001, 0},
        {"mean 5000 off", 1195, samples(4096, 2400, {{2401, 8}}), 1200000, 1200000, 1200500, 22, 1},
        {"mean 5001 off", 1195, samples(4096, 2400, {{2401, 9}}), 1200001, 1200000, 1200500, 23, 0},
        {"extremes 5000 off", 1200, samples(4096, 2400, {{2410, 1}, {2390, 1}}), 1200000, 1195000, 1205000, 110, 1},
        {"maximum 5001 off", 1200, samples(4096, 2400, {{2410, 1}, {2390, 1}, {2399, 1}}), 1199999, 1195000, 1205000,
         110, 0},
        {"minimum 5001 off", 1200, samples(4096, 2400, {{2410, 1}, {2390, 1}, {2401, 9}}), 1200001, 1195000, 1205000,
         112, 0},
        {"one read-back 5.5 V off", 1200, samples(4096, 2400, {{2411, 1}}), 1200001, 1200000, 1205500, 85, 0},
    };
    for (const Case &c : cases) {
        startClean(cathode_supply_steady_descriptor);
        halfake::pushReturns("halReadBaseADC", c.reads);
        Outputs o = steady({c.setVolt, static_cast<uint32_t>(c.reads.size()), 1000, 0});
        EXPECT_EQ(halfake::unconsumed(), 0u) << c.name;
        EXPECT_EQ(o.mean, c.mean) << c.name;
        EXPECT_EQ(o.min, c.min) << c.name;
        EXPECT_EQ(o.max, c.max) << c.name;
        EXPECT_EQ(o.rms, c.rms) << c.name;
        EXPECT_EQ(o.passed, c.passed) << c.name;
    }
}

// A sample interval of 0 (a divisor) and runs of fewer than two samples
// (the RMS divides by the count less one) are refused before the board is
// touched.
TEST_F(CathodeSupplySteady, UnusableTimingIsRefused)
{
    struct Case {
        uint32_t runSec, sampleMs;
        const char *error;
    } cases[] = {
        {30, 0, "cathode_supply_steady: sample_time_ms must be at least 1"},
        {1, 1000, "cathode_supply_steady: run_time_sec x 1000 / sample_time_ms must give at least 2 samples"},
        {0, 500, "cathode_supply_steady: run_time_sec x 1000 / sample_time_ms must give at least 2 samples"},
    };
    for (const Case &c : cases) {
        startClean(cathode_supply_steady_descriptor);
        Outputs o = steady({1200, c.runSec, c.sampleMs, 10});
        EXPECT_EQ(o.passed, 0);
        EXPECT_EQ(o.error, c.error);
        EXPECT_TRUE(halfake::calls().empty());
        EXPECT_EQ(o.mean, kUntouched);
        EXPECT_EQ(o.id, "");
    }
}

// The sample buffer cannot be obtained: the message on standard output, no
// read-back, the base powered down (not left at the set point), only the
// identification written.
TEST_F(CathodeSupplySteady, SampleBufferUnobtainablePowersTheBaseDown)
{
    halfake::setHVSerial("HV9");
    testing::internal::CaptureStdout();
    Outputs o;
    {
        FailingAllocation failing;
        o = steady({1200, 30, 500, 10});
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: malloc failed\r\n");
    EXPECT_EQ(o.passed, 0);
    EXPECT_EQ(halfake::countOf("halReadBaseADC"), 0u);
    EXPECT_EQ(halfake::trace().back(), "halPowerDownBase()");
    EXPECT_EQ(halfake::countOf("halPowerDownBase"), 2u);
    EXPECT_EQ(o.id, "HV9");
    EXPECT_EQ(o.mean, kUntouched);
    EXPECT_EQ(o.rms, kUntouched);
}

TEST_F(CathodeSupplySteady, IdentificationCopyIsBoundedByTheRunnersBuffer)
{
    const std::string longText(ZAV_STRING_OUTPUT_BYTES, 'H');
    halfake::setHVSerial(longText);
    readBackSetPointPlus(0);
    Outputs o = steady({});
    EXPECT_EQ(o.id, longText.substr(0, ZAV_STRING_OUTPUT_BYTES - 1));
    EXPECT_TRUE(id.guardIntact());
}

}  // namespace
