// The pulser SPE/MPE discriminator test through its descriptor, against the
// recording fake HAL: its call sequence with the 100 ms counter period set
// before the pulser starts, the rate table, and the deviation limit.
#include "disc_test_support.h"
#include "hal_fake/hal_fake.h"
#include "inject_lone_crowd_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace disctest;

class InjectLoneCrowd : public ModuleTest {
protected:
    InjectLoneCrowd() : ModuleTest(inject_lone_crowd_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        for (const char *name : {"measured_rate", "actual_rate", "discriminator_dac"}) set(name, 0xC0FFEEu);
    }
    void setMpe(bool mpe) const { param("mpe_discriminator")->value.boolValue = mpe ? 1 : 0; }
};

TEST_F(InjectLoneCrowd, DescriptorAndTable)
{
    expectDescriptor(inject_lone_crowd_descriptor, "inject_lone_crowd", "Pulser SPE/MPE discriminator test", 0u,
                     {
                         {"pulse_height", "input", "unsignedInt", "", "", "1000", "1"},
                         {"discriminator_level", "input", "unsignedInt", "", "", "500", "1"},
                         {"mpe_discriminator", "input", "boolean", nullptr, nullptr, "False", "1"},
                         {"pedestal_dac", "input", "unsignedInt", "4095", "0", "1925", "1"},
                         {"repetition_rate", "input", "unsignedInt", "", "", "1200", "1"},
                         {"measured_rate", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"actual_rate", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"discriminator_dac", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                     });
    EXPECT_EQ(param("mpe_discriminator")->value.boolValue, 0);
    EXPECT_EQ(inject_lone_crowdInit(&inject_lone_crowd_descriptor), 1);
}

// Defaults: pulser DAC 6 (1000 uV x 30 / 5000), pedestal, SPE threshold 490
// (500 uV above it), 100 ms settling, the 1200 Hz code (6), the 100 ms
// counter period set before the pulser starts, 200 ms, one reading, the
// pulser stopped. MPE: threshold 482 on DAC 8 and the MPE counter.
TEST_F(InjectLoneCrowd, CallSequence)
{
    struct Case {
        bool mpe;
        Disc disc;
        int64_t threshold;
    } cases[] = {{false, kSpe, 490}, {true, kMpe, 482}};
    for (const Case &c : cases) {
        halfake::reset();
        setMpe(c.mpe);
        halfake::pushReturn(c.disc.rate, 120);
        EXPECT_EQ(run(), 1) << c.mpe;
        EXPECT_EQ(halfake::trace(),
                  (std::vector<std::string>{dacLoad(11, 6), dacLoad(7, 1925), dacLoad(c.disc.dac, c.threshold),
                                            "halUSleep(100000)", "hal_FPGA_TEST_set_pulser_rate(6)",
                                            "hal_FPGA_TEST_set_scalar_period(1)", "hal_FPGA_TEST_enable_pulser()",
                                            "halUSleep(200000)", std::string(c.disc.rate) + "()",
                                            "hal_FPGA_TEST_disable_pulser()"}))
            << c.mpe;
        EXPECT_EQ(out("measured_rate"), 1200u);
        EXPECT_EQ(out("actual_rate"), 1200u);
        EXPECT_EQ(out("discriminator_dac"), static_cast<uint32_t>(c.threshold));
        EXPECT_EQ(halfake::unconsumed(), 0u);
    }
}

// The counter is read on the 100 ms period whatever an earlier test left
// (a threshold search leaves 10 ms).
TEST_F(InjectLoneCrowd, ReadsOnTheHundredMillisecondPeriod)
{
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
    uint32_t periodAtReading = 0;
    halfake::setReturnSource("hal_FPGA_TEST_get_spe_rate", [&](const halfake::Call &) {
        periodAtReading = halfake::scalarPeriodMs();
        return 120;
    });
    run();
    EXPECT_EQ(periodAtReading, 100u);
}

// The requested rate takes the nearest table entry: its code is loaded and
// its rate reported as the actual rate.
TEST_F(InjectLoneCrowd, ActualRateFromTheTable)
{
    struct Case {
        uint32_t requested, code, actual;
    } cases[] = {{1000, 6, 1200}, {78000, 0, 78000}, {100, 7, 600}, {58500, 0, 78000}};
    for (const Case &c : cases) {
        halfake::reset();
        set("repetition_rate", c.requested);
        run();
        EXPECT_EQ(halfake::callsTo("hal_FPGA_TEST_set_pulser_rate"),
                  (std::vector<halfake::Call>{{"hal_FPGA_TEST_set_pulser_rate", {c.code}}}))
            << c.requested;
        EXPECT_EQ(out("actual_rate"), c.actual) << c.requested;
    }
}

// Deviation = (measured - actual) x 100 / actual, truncated toward zero:
// -10 to 10 pass. At 78 kHz 10.9 % either way passes, 11 % fails; at
// 1200 Hz nothing counted is -100 %, every pulse twice +100 %.
TEST_F(InjectLoneCrowd, DeviationWithinTenPercent)
{
    struct Case {
        uint32_t requested;
        int64_t count;
        BOOLEAN passed;
    } cases[] = {{78000, 7800, 1}, {78000, 6950, 1}, {78000, 6942, 0}, {78000, 8650, 1},
                 {78000, 8658, 0}, {1200, 107, 1},   {1200, 106, 0},   {1200, 133, 1},
                 {1200, 134, 0},   {1200, 0, 0},     {1200, 240, 0}};
    for (const Case &c : cases) {
        halfake::reset();
        set("repetition_rate", c.requested);
        halfake::pushReturn("hal_FPGA_TEST_get_spe_rate", c.count);
        EXPECT_EQ(run(), c.passed) << c.requested << " " << c.count;
        EXPECT_EQ(out("measured_rate"), static_cast<uint32_t>(10 * c.count));
    }
}

// The pulser DAC follows the height at 30 counts per 5000 uV, truncated;
// the threshold is converted from the level with the pedestal setting.
TEST_F(InjectLoneCrowd, PulserAndThresholdScales)
{
    set("pulse_height", 5000);
    set("discriminator_level", 0);
    set("pedestal_dac", 1925);
    run();
    EXPECT_EQ(halfake::lastDAC(11), 30);
    EXPECT_EQ(out("discriminator_dac"), 481u);

    halfake::reset();
    set("pulse_height", 999);  // 5.994
    set("discriminator_level", 5000);
    run();
    EXPECT_EQ(halfake::lastDAC(11), 5);
    EXPECT_EQ(out("discriminator_dac"), 577u);
}

}  // namespace
