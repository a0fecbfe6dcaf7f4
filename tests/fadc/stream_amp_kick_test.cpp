// The FADC forced-trigger test through its descriptor, against the
// recording fake HAL: its call sequence (the pulser fired by the trigger's
// bit 8, never enabled), the averaged baseline-free pulse and its verdict.
#include "fadc_test_support.h"
#include "hal_fake/hal_fake.h"
#include "stream_amp_kick_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace fadctest;

constexpr uint32_t kUntouched = 0xC0FFEEu;

class StreamAmpKick : public ModuleTest {
protected:
    StreamAmpKick() : ModuleTest(stream_amp_kick_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        attachArray(stream_amp_kick_descriptor, "stream_amp_inject_waveform", waveform);
        for (const char *name : {"stream_rest_mean", "stream_amp_inject_amplitude", "stream_amp_inject_width",
                                 "stream_amp_inject_position"})
            set(name, kUntouched);
    }

    // Ten baseline captures at the baseline level, then `pulse` for every
    // pulser capture.
    BOOLEAN runWith(const halfake::Capture &pulse, uint32_t loop_count = 2)
    {
        halfake::setCaptureSource([pulse](uint64_t n) { return n < 10 ? fadcCapture(kBaseline) : pulse; });
        set("loop_count", loop_count);
        return run();
    }

    std::vector<uint32_t> waveform = std::vector<uint32_t>(kFadcSamples, kUntouched);
};

TEST_F(StreamAmpKick, DescriptorAndTable)
{
    std::vector<ParamRow> rows = fadcRowsThen({
        {"pulser_amplitude_uvolt", "input", "unsignedLong", "5000000", "0", "5000", "1"},
        {"loop_count", "input", "unsignedLong", "1000000", "0", "100", "1"},
        {"stream_rest_mean", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
    });
    for (const ParamRow &r : pulseRows()) rows.push_back(r);
    expectDescriptor(stream_amp_kick_descriptor, "stream_amp_kick", "Test the ZAV FADC waveform with CPU trigger", 0u,
                     rows);
    EXPECT_EQ(stream_amp_kickInit(&stream_amp_kick_descriptor), 1);
}

// Base off, reference, pedestal and pulser 0 (200 ms each), pulser
// disabled; ten baseline captures; the pulser DAC at 25 per 5000 uV; then
// each capture forced with mask 12 (the pulser fires with it), read on mask
// 4, and the pulser disabled again. It is never enabled.
TEST_F(StreamAmpKick, CallSequence)
{
    set("fadc_reference_dac", 650);
    set("wave_floor_dac", 2000);
    set("pulser_amplitude_uvolt", 2500);
    runWith(fadcCapture(kBaseline), 3);
    std::vector<std::string> pulser;
    for (int i = 0; i < 3; i++)
        pulser.insert(pulser.end(),
                      {"hal_FPGA_TEST_trigger_forced(12)", fadcReadout(), "hal_FPGA_TEST_disable_pulser()"});
    EXPECT_EQ(halfake::trace(), joined({{"halPowerDownBase()"},
                                        loadThenSleep(10, 650, 200000),
                                        loadThenSleep(7, 2000, 200000),
                                        loadThenSleep(11, 0, 200000),
                                        {"hal_FPGA_TEST_disable_pulser()"},
                                        baselineTrace(),
                                        loadThenSleep(11, 12, 100000),
                                        pulser}));
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_enable_pulser"), 0u);
}

class KickVerdict : public StreamAmpKick, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(KickVerdict, PositionHeightWidth)
{
    const PulseCase &c = GetParam();
    EXPECT_EQ(runWith(pulseCapture(c)), c.passed) << c.name;
    expectPulseOutputs(stream_amp_kick_descriptor, c);
}

INSTANTIATE_TEST_SUITE_P(StreamAmpKick, KickVerdict, ::testing::ValuesIn(pulseVerdictCases()));

// The waveform is the average over loop_count (remainder dropped) less the
// baseline plus 100; what lies more than 100 below the baseline reads 0.
TEST_F(StreamAmpKick, WaveformIsTheShiftedAverage)
{
    halfake::setCaptureSource([](uint64_t n) {
        if (n < 10) return fadcCapture(kBaseline);
        return fadcCapture(kBaseline, {{7, static_cast<short>(n == 10 ? 189 : 190)}, {300, 60}});
    });
    set("loop_count", 2);
    EXPECT_EQ(run(), 0);  // width 2
    std::vector<uint32_t> want(kFadcSamples, 100);
    want[7] = 109;  // (189 + 190) / 2 = 189
    want[300] = 0;  // 60 is 120 below the baseline
    EXPECT_EQ(waveform, want);
    EXPECT_EQ(out("stream_amp_inject_amplitude"), 9u);
}

// The height expected follows the amplitude: 2500 uV loads 12 counts and
// expects 4, so 2 to 6 pass.
TEST_F(StreamAmpKick, ExpectedHeightFollowsTheAmplitude)
{
    set("pulser_amplitude_uvolt", 2500);
    EXPECT_EQ(runWith(pulseCapture({"", {{6, 1}, {7, 2}, {8, 1}}, 0, 0, 0, 0})), 1);
    halfake::reset();
    EXPECT_EQ(runWith(pulseCapture({"", {{6, 4}, {7, 7}, {8, 4}}, 0, 0, 0, 0})), 0);
    EXPECT_EQ(halfake::lastDAC(11), 12);
}

// loop_count 0 would divide by zero: refused before the board is touched,
// every output 0, the reason in the error holder.
TEST_F(StreamAmpKick, ZeroLoopCountIsRefused)
{
    expectZeroLoopCountRefused(
        stream_amp_kick_descriptor, "stream_amp_kick: loop_count must be at least 1",
        {"stream_rest_mean", "stream_amp_inject_amplitude", "stream_amp_inject_width", "stream_amp_inject_position"},
        waveform);
}

}  // namespace
