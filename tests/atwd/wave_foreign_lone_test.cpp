// The ATWD external SPE test through its descriptor, against the recording
// fake HAL: it says it needs external set-up, loads the threshold given,
// averages captures on the discriminator, analyses the first 50 samples and
// passes whatever they show.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_foreign_lone_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace atwdtest;

class WaveForeignLone : public ModuleTest {
protected:
    WaveForeignLone() : ModuleTest(wave_foreign_lone_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        setDacInputs(wave_foreign_lone_descriptor);
        set("atwd_ch0_clamp", 7);
        set("loop_count", 1);
        param("atwd_waveform_external_spe")->value.intArrayValue = waveform.data();
    }
    // One capture that analyses as `analysed`; runs.
    BOOLEAN runOn(const std::vector<uint32_t> &analysed) const
    {
        halfake::pushCapture(readoutOf(analysed));
        return run();
    }

    std::vector<uint32_t> waveform = std::vector<uint32_t>(128, 0xAAAAAAAAu);
};

TEST_F(WaveForeignLone, DescriptorTableAndInitAskingForSetUp)
{
    const char *u = "unsignedInt";
    expectDescriptor(wave_foreign_lone_descriptor, "wave_foreign_lone", "ATWD External Pulser SPE Test", 4u,
                     dacRowsThen({
                         {"atwd_ch0_clamp", "input", u, "4095", "0", "0", "1"},
                         {"atwd_chip_a_or_b", "input", u, "1", "0", "0", "1"},
                         {"atwd_channel", "input", u, "2", "0", "0", "1"},
                         {"triggerable_spe_dac", "input", u, "1024", "0", "500", "1"},
                         {"loop_count", "input", u, "1000000", "0", "1000", "1"},
                         {"atwd_waveform_width", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_amplitude", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_position", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_external_spe", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "128"},
                     }));
    EXPECT_EQ(wave_foreign_loneInit(&wave_foreign_lone_descriptor), 0);
    EXPECT_TRUE(halfake::calls().empty());
}

// The shared DACs, then the threshold given; the prescan; the captures on
// the discriminator. Nothing else: no base, no pulser.
TEST_F(WaveForeignLone, CallSequencePerChip)
{
    const ChipCase cases[] = {{1, 0, 1, 0x11}, {0, 2, 2, 0x44}};
    for (const ChipCase &c : cases) {
        SetUp();
        set("atwd_chip_a_or_b", c.chip);
        set("atwd_channel", c.channel);
        set("triggerable_spe_dac", 612);
        set("loop_count", 2);
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(halfake::trace(), joined({dacLoadTrace(c.chipA()),
                                            {"halWriteDAC(9, 612)"},
                                            prescanTrace(c.mask),
                                            captureTrace("hal_FPGA_TEST_trigger_disc", c.mask, c.buffers, 2)}))
            << c.chip;
    }
}

// The peak among 0..49; the height over the lowest of 1..49; the right edge
// sought up to 49 and 127 without one; a flat record gives height 0, width
// 127, position 1.
TEST_F(WaveForeignLone, FirstFiftySamplesAnalysed)
{
    std::vector<uint32_t> w(128, 180);
    w[30] = 240;
    w[31] = 220;
    w[29] = 220;
    w[12] = 150;  // the lowest of 1..49
    w[0] = 100;   // index 0 only counts when it is the peak
    w[60] = 500;  // beyond the window: not the peak
    EXPECT_EQ(runOn(w), 1);
    EXPECT_EQ(out("atwd_waveform_position"), 31u);
    EXPECT_EQ(out("atwd_waveform_amplitude"), 240u - 150u);
    EXPECT_EQ(out("atwd_waveform_width"), 32u - 28u);  // half maximum 150 + 45
    EXPECT_EQ(waveform, w);

    halfake::reset();
    std::vector<uint32_t> open(128, 100);
    for (int i = 40; i <= 55; i++) open[static_cast<size_t>(i)] = 130;
    open[45] = 140;
    runOn(open);
    EXPECT_EQ(out("atwd_waveform_width"), 127u - 39u);  // nothing below half maximum up to 49

    halfake::reset();
    EXPECT_EQ(runOn(std::vector<uint32_t>(128, 180)), 1);
    EXPECT_EQ(out("atwd_waveform_amplitude"), 0u);
    EXPECT_EQ(out("atwd_waveform_width"), 127u);
    EXPECT_EQ(out("atwd_waveform_position"), 1u);

    halfake::reset();
    std::vector<uint32_t> first(128, 150);
    first[0] = 190;
    first[7] = 120;
    runOn(first);
    EXPECT_EQ(out("atwd_waveform_position"), 1u);
    EXPECT_EQ(out("atwd_waveform_amplitude"), 70u);
}

// The one failing outcome: a run refused before the board is touched.
TEST_F(WaveForeignLone, RefusedInputs)
{
    const Refusal cases[] = {
        {"loop_count", 0, "wave_foreign_lone: loop_count must be at least 1"},
        {"atwd_channel", 4, "wave_foreign_lone: atwd_channel must be a channel slot 0 to 3"},
    };
    for (const Refusal &c : cases) {
        SetUp();
        expectRefused(c, {"atwd_waveform_position"}, {&waveform});
        clearError();
    }
}

}  // namespace
