// The FADC external pulser test through its descriptor, against the
// recording fake HAL: its init asks to be skipped, its entry prepares the
// FADC and fails whatever the inputs, leaving the outputs alone.
#include "fadc_test_support.h"
#include "hal_fake/hal_fake.h"
#include "stream_amp_foreign_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace fadctest;

constexpr uint32_t kUntouched = 0xC0FFEEu;

class StreamAmpForeign : public ModuleTest {
protected:
    StreamAmpForeign() : ModuleTest(stream_amp_foreign_descriptor) {}
};

TEST_F(StreamAmpForeign, DescriptorAndTable)
{
    std::vector<ParamRow> rows = fadcRowsThen({
        {"triggerable_spe_dac", "input", "unsignedInt", "5000", "0", "455", "1"},
        {"loop_count", "input", "unsignedInt", "1000000", "0", "100", "1"},
    });
    for (const ParamRow &r : pulseRows()) rows.push_back(r);
    expectDescriptor(stream_amp_foreign_descriptor, "stream_amp_foreign", "Test the ZAV FADC FE external PULSER", 0u,
                     rows);
}

// Init returns 0 (the test needs an external pulser; a suite skips it) and
// says why in the error holder; it touches no hardware.
TEST_F(StreamAmpForeign, InitAsksToBeSkippedAndSaysWhy)
{
    EXPECT_EQ(stream_amp_foreignInit(&stream_amp_foreign_descriptor), 0);
    EXPECT_EQ(heldError(),
              "stream_amp_foreign: not implemented: no capture or analysis is defined for an external "
              "pulser, so the test always fails");
    EXPECT_TRUE(halfake::calls().empty());
}

// Any inputs: the two DAC loads with their pauses, the base off, fail; the
// outputs keep what they held.
TEST_F(StreamAmpForeign, PreparesTheFadcAndFails)
{
    const uint32_t inputs[][4] = {{700, 1925, 455, 100}, {0, 4095, 5000, 0}, {1023, 0, 0, 1000000}};
    for (const auto &in : inputs) {
        halfake::reset();
        std::vector<uint32_t> waveform(kFadcSamples, kUntouched);
        attachArray(stream_amp_foreign_descriptor, "stream_amp_inject_waveform", waveform);
        set("fadc_reference_dac", in[0]);
        set("wave_floor_dac", in[1]);
        set("triggerable_spe_dac", in[2]);
        set("loop_count", in[3]);
        for (const char *name :
             {"stream_amp_inject_amplitude", "stream_amp_inject_width", "stream_amp_inject_position"})
            set(name, kUntouched);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(halfake::trace(),
                  joined({loadThenSleep(10, in[0], 500000), loadThenSleep(7, in[1], 500000), {"halPowerDownBase()"}}));
        for (const char *name :
             {"stream_amp_inject_amplitude", "stream_amp_inject_width", "stream_amp_inject_position"})
            EXPECT_EQ(out(name), kUntouched) << name;
        EXPECT_EQ(waveform, std::vector<uint32_t>(kFadcSamples, kUntouched));
    }
}

}  // namespace
