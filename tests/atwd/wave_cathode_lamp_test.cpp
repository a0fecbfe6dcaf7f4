// The ATWD LED test through its descriptor, against the recording fake HAL:
// the delay code, the hardware set-up, pedestals and lit captures of the
// tube's channel and the LED current on channel 3, the light-pulse count,
// both analyses, and the verdict on the high voltage alone.
#include "atwd_test_support.h"
#include "hal_fake/hal_fake.h"
#include "wave_cathode_lamp_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace atwdtest;

const char *const kScalars[] = {"real_hv_output",        "real_LED_voltage",        "wave_rest_waveform",
                                "atwd_waveform_width",   "atwd_waveform_amplitude", "atwd_waveform_position",
                                "LED_baseline_waveform", "LED_waveform_width",      "LED_waveform_amplitude",
                                "LED_waveform_position", "light_pulse_count"};

// A capture of chip A (both groups filled as the mask says): the tube's
// samples on channel `channel`, the LED current's on channel 3, both in
// readout order.
halfake::Capture litCapture(const std::vector<short> &pmt, const std::vector<short> &led, uint32_t channel = 0)
{
    halfake::Capture c;
    c.channels[channel] = pmt;
    c.channels[3] = led;
    return c;
}

std::vector<short> samples(short level)
{
    return std::vector<short>(128, level);
}

class WaveCathodeLamp : public ModuleTest {
protected:
    WaveCathodeLamp() : ModuleTest(wave_cathode_lamp_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        setDacInputs(wave_cathode_lamp_descriptor);
        set("atwd_ch0_clamp", 7);
        set("atwd_chip_a_or_b", 1);
        set("n_pedestal_waveforms", 1);
        set("loop_count", 1);
        for (const char *name : kScalars) set(name, 0xC0FFEEu);
        param("atwd_waveform_pmtLED")->value.intArrayValue = pmt.data();
        param("LED_waveform_pmtLED")->value.intArrayValue = led.data();
    }
    void subtract(bool on) const { param("pedestal_subtraction")->value.boolValue = on ? 1 : 0; }

    std::vector<uint32_t> pmt = std::vector<uint32_t>(128, 0xAAAAAAAAu);
    std::vector<uint32_t> led = std::vector<uint32_t>(128, 0xAAAAAAAAu);
};

TEST_F(WaveCathodeLamp, DescriptorAndTable)
{
    const char *u = "unsignedInt";
    const char *a = "unsignedIntArray";
    expectDescriptor(wave_cathode_lamp_descriptor, "wave_cathode_lamp", "ATWD PMT with LED Test", 4u,
                     dacRowsThen({
                         {"atwd_ch0_clamp", "input", u, "4095", "0", "0", "1"},
                         {"atwd_chip_a_or_b", "input", u, "1", "0", "0", "1"},
                         {"atwd_channel", "input", u, "2", "0", "0", "1"},
                         {"pmt_hv_high_volt", "input", u, "2047", "0", "1200", "1"},
                         {"LED_dac", "input", u, "2047", "0", "0", "1"},
                         {"atwd_mux_bias_dac", "input", u, "1023", "0", "0", "1"},
                         {"delay_in_ns", "input", u, "100000000", "26", "500", "1"},
                         {"loop_count", "input", u, "1000000", "0", "1000", "1"},
                         {"n_pedestal_waveforms", "input", u, "", "", "50", "1"},
                         {"pedestal_subtraction", "input", "boolean", nullptr, nullptr, "true", "1"},
                         {"real_hv_output", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"real_LED_voltage", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"wave_rest_waveform", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_width", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_amplitude", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_position", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"atwd_waveform_pmtLED", "output", a, nullptr, nullptr, nullptr, "128"},
                         {"LED_baseline_waveform", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"LED_waveform_width", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"LED_waveform_amplitude", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"LED_waveform_position", "output", u, nullptr, nullptr, nullptr, "1"},
                         {"LED_waveform_pmtLED", "output", a, nullptr, nullptr, nullptr, "128"},
                         {"light_pulse_count", "output", u, nullptr, nullptr, nullptr, "1"},
                     }));
    EXPECT_EQ(wave_cathode_lampInit(&wave_cathode_lamp_descriptor), 1);
}

// The DACs with the LED's and the multiplexer's; base off and on again
// without its high voltage, LED supply off, the LED trigger path, the LED
// current on the multiplexer, the delay; the prescan; the pedestals on LED
// triggers; the LED supply on for 2 s and read back; the high voltage on for
// 2 s, read back, 0.1 s more; the lit captures; base and LED supply off.
TEST_F(WaveCathodeLamp, CallSequencePerChip)
{
    const ChipCase cases[] = {{1, 0, 1, 0x99}, {0, 2, 2, 0xCC}};
    for (const ChipCase &c : cases) {
        SetUp();
        set("atwd_chip_a_or_b", c.chip);
        set("atwd_channel", c.channel);
        set("LED_dac", 3);
        set("atwd_mux_bias_dac", 9);
        set("pmt_hv_high_volt", 1100);
        set("n_pedestal_waveforms", 2);
        set("loop_count", 3);
        run();
        EXPECT_EQ(halfake::trace(), joined({dacLoadTrace(c.chipA()),
                                            {"halWriteDAC(12, 3)", "halWriteDAC(15, 9)", "halPowerDownBase()",
                                             "halDisableLEDPS()", "halPowerUpBase()", "hal_FPGA_TEST_enable_LED()",
                                             "halSelectAnalogMuxInput(2)", "hal_FPGA_TEST_set_atwd_LED_delay(18)"},
                                            prescanTrace(c.mask),
                                            captureTrace("hal_FPGA_TEST_trigger_LED", c.mask, c.buffers, 2),
                                            {"halEnableLEDPS()", "halUSleep(2000000)", "halReadADC(14)",
                                             "halEnableBaseHV()", "halWriteActiveBaseDAC(2200)", "halUSleep(2000000)",
                                             "halReadBaseADC()", "halUSleep(100000)"},
                                            captureTrace("hal_FPGA_TEST_trigger_LED", c.mask, c.buffers, 3),
                                            {"halPowerDownBase()", "halDisableLEDPS()"}}))
            << c.chip;
    }
}

// delay / 25 - 2 held in single precision, truncated toward zero.
TEST_F(WaveCathodeLamp, DelayCodes)
{
    const std::pair<uint32_t, int64_t> cases[] = {
        {26, 0}, {49, 0}, {74, 0}, {75, 1}, {500, 18}, {26214474, 1048577}, {99999999, 3999998}};
    for (auto [ns, code] : cases) {
        SetUp();
        set("delay_in_ns", ns);
        run();
        ASSERT_EQ(halfake::countOf("hal_FPGA_TEST_set_atwd_LED_delay"), 1u);
        EXPECT_EQ(halfake::callsTo("hal_FPGA_TEST_set_atwd_LED_delay")[0].args[0], code) << ns;
    }
}

// ADC count x 17 / 1000, truncated; the high voltage alone decides, strictly
// inside 0.95..1.05 of the set voltage, whatever the captures hold.
TEST_F(WaveCathodeLamp, LedVoltageAndTheHighVoltageVerdict)
{
    const std::pair<int64_t, uint32_t> supply[] = {{1000, 17}, {58, 0}, {1176, 19}};
    for (auto [count, volts] : supply) {
        SetUp();
        halfake::pushReturn("halReadADC", count);
        run();
        EXPECT_EQ(out("real_LED_voltage"), volts) << count;
    }
    const std::pair<int64_t, BOOLEAN> hv[] = {{2279, 0}, {2280, 0}, {2283, 1}, {2518, 1}, {2521, 0}, {2522, 0}};
    for (auto [count, passed] : hv) {
        SetUp();
        halfake::pushReturn("halReadBaseADC", count);
        EXPECT_EQ(run(), passed) << count;
        EXPECT_EQ(out("real_hv_output"), static_cast<uint32_t>(count >> 1));
    }
}

// A capture counts when, in capture order and with the pedestal taken out,
// two samples in a row rise more than 10 above the one before them; once
// per capture, and only with pedestal subtraction.
TEST_F(WaveCathodeLamp, LightPulseCount)
{
    auto rising = [](std::vector<short> values) {
        std::vector<short> s = samples(200);
        for (size_t k = 0; k < values.size(); k++) s[20 + k] = static_cast<short>(values[k] + 100);
        return s;
    };
    const std::vector<short> counted = rising({100, 111, 111});
    const std::vector<short> twice = rising({100, 120, 140, 100, 120, 140});
    for (bool subtraction : {true, false}) {
        SetUp();
        subtract(subtraction);
        set("loop_count", 4);
        halfake::pushCapture(litCapture(samples(200), samples(150)));
        halfake::pushCapture(litCapture(counted, samples(150)));
        halfake::pushCapture(litCapture(rising({100, 110, 120}), samples(150)));
        halfake::pushCapture(litCapture(rising({100, 120, 110}), samples(150)));
        halfake::pushCapture(litCapture(twice, samples(150)));
        run();
        EXPECT_EQ(out("light_pulse_count"), subtraction ? 2u : 0u);
        EXPECT_EQ(halfake::unconsumed(), 0u);
    }
}

// Both waveforms analysed on their own baselines: 100 with subtraction,
// each pedestal's truncated mean without.
TEST_F(WaveCathodeLamp, BothWaveformsAnalysed)
{
    std::vector<short> pmtLit = samples(200), ledLit = samples(150);
    for (int i = 30; i <= 38; i++) pmtLit[static_cast<size_t>(127 - i)] = 230;
    pmtLit[127 - 33] = 260;
    for (int i = 5; i <= 7; i++) ledLit[static_cast<size_t>(127 - i)] = 170;
    ledLit[127 - 6] = 190;
    halfake::pushCapture(litCapture(samples(200), samples(150)));
    halfake::pushCapture(litCapture(pmtLit, ledLit));
    run();
    EXPECT_EQ(out("wave_rest_waveform"), 100u);
    EXPECT_EQ(out("atwd_waveform_amplitude"), 60u);
    EXPECT_EQ(out("atwd_waveform_position"), 34u);
    EXPECT_EQ(out("atwd_waveform_width"), 39u - 29u);
    EXPECT_EQ(pmt[33], 160u);
    EXPECT_EQ(out("LED_baseline_waveform"), 100u);
    EXPECT_EQ(out("LED_waveform_amplitude"), 40u);
    EXPECT_EQ(out("LED_waveform_position"), 7u);
    EXPECT_EQ(out("LED_waveform_width"), 8u - 4u);
    EXPECT_EQ(led[6], 140u);

    SetUp();
    subtract(false);
    std::vector<short> pedestal = samples(150);
    pedestal[0] = 278;
    halfake::pushCapture(litCapture(samples(200), pedestal));
    halfake::pushCapture(litCapture(pmtLit, ledLit));
    run();
    EXPECT_EQ(out("wave_rest_waveform"), 200u);
    EXPECT_EQ(out("LED_baseline_waveform"), 151u);
    EXPECT_EQ(out("atwd_waveform_amplitude"), 60u);
    EXPECT_EQ(out("LED_waveform_amplitude"), 39u);
    EXPECT_EQ(pmt[33], 260u);
}

TEST_F(WaveCathodeLamp, PrescanThatNeverCompletesPowersTheBaseDown)
{
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(halfake::calls().back(), (halfake::Call{"halPowerDownBase", {}}));
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
}

TEST_F(WaveCathodeLamp, RefusedInputs)
{
    const Refusal cases[] = {
        {"loop_count", 0, "wave_cathode_lamp: loop_count must be at least 1"},
        {"n_pedestal_waveforms", 0, "wave_cathode_lamp: n_pedestal_waveforms must be at least 1"},
        {"atwd_channel", 3, "wave_cathode_lamp: atwd_channel must be 0 to 2: slot 3 carries the LED current"},
    };
    for (const Refusal &c : cases) {
        SetUp();
        expectRefused(c, {std::begin(kScalars), std::end(kScalars)}, {&pmt, &led});
        clearError();
    }
}

}  // namespace
