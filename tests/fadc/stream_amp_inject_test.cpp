// The FADC front-end pulser test through its descriptor, against the
// recording fake HAL: the threshold search, the baseline, the captures armed
// on the SPE discriminator with their time-out, the pulse's verdict, and the
// pulser stopped before the test returns.
#include "fadc_test_support.h"
#include "hal_fake/hal_fake.h"
#include "stream_amp_inject_defs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace fadctest;

constexpr uint32_t kUntouched = 0xC0FFEEu;
// The search's noise edge: its counter counts at this threshold and a few
// below (further down the comparator stays high), so it proposes 5 above.
constexpr int64_t kNoiseEdge = 483;

class StreamAmpInject : public ModuleTest {
protected:
    StreamAmpInject() : ModuleTest(stream_amp_inject_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        attachArray(stream_amp_inject_descriptor, "stream_amp_inject_waveform", waveform);
        for (const char *name : {"triggerable_spe_dac", "stream_rest_mean", "stream_amp_inject_amplitude",
                                 "stream_amp_inject_width", "stream_amp_inject_position"})
            set(name, kUntouched);
        countFrom(kNoiseEdge - 10, kNoiseEdge);
    }

    // The SPE counter counts while its threshold is in `from`..`to`.
    static void countFrom(int64_t from, int64_t to)
    {
        halfake::setReturnSource("hal_FPGA_TEST_get_spe_rate", [from, to](const halfake::Call &) {
            const int64_t threshold = *halfake::dacCount(9);
            return threshold >= from && threshold <= to ? 7 : 0;
        });
    }

    // Ten baseline captures at the baseline level, then `pulse` for every
    // triggered capture.
    BOOLEAN runWith(const halfake::Capture &pulse, uint32_t loop_count = 2)
    {
        halfake::setCaptureSource([pulse](uint64_t n) { return n < 10 ? fadcCapture(kBaseline) : pulse; });
        set("loop_count", loop_count);
        return run();
    }

    // The calls after the threshold search, which ends by disabling the pulser.
    static std::vector<std::string> afterSearch()
    {
        std::vector<std::string> t = halfake::trace();
        auto end = std::find(t.begin(), t.end(), "hal_FPGA_TEST_disable_pulser()");
        return end == t.end() ? std::vector<std::string>{} : std::vector<std::string>(end + 1, t.end());
    }

    std::vector<uint32_t> waveform = std::vector<uint32_t>(kFadcSamples, kUntouched);
};

TEST_F(StreamAmpInject, DescriptorAndTable)
{
    std::vector<ParamRow> rows = fadcRowsThen({
        {"pulser_amplitude_uvolt", "input", "unsignedLong", "5000000", "0", "5000", "1"},
        {"loop_count", "input", "unsignedLong", "1000000", "0", "100", "1"},
        {"triggerable_spe_dac", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
        {"stream_rest_mean", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
    });
    for (const ParamRow &r : pulseRows()) rows.push_back(r);
    expectDescriptor(stream_amp_inject_descriptor, "stream_amp_inject", "Test the ZAV FADC FE PULSER", 0u, rows);
    EXPECT_EQ(stream_amp_injectInit(&stream_amp_inject_descriptor), 1);
}

// Reference and pedestal (500 ms each), base off, the search with the
// pulser (it starts by zeroing the pulser DAC), then the threshold found,
// the baseline, the pulser at 25 per 5000 uV and 78 kHz, the triggered
// captures, and the pulser stopped: the last call.
TEST_F(StreamAmpInject, CallSequence)
{
    set("fadc_reference_dac", 650);
    set("wave_floor_dac", 1925);
    set("pulser_amplitude_uvolt", 2500);
    EXPECT_EQ(runWith(fadcCapture(kBaseline), 3), 0);  // no pulse
    const std::vector<std::string> t = halfake::trace();
    ASSERT_GE(t.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 6),
              joined({loadThenSleep(10, 650, 500000),
                      loadThenSleep(7, 1925, 500000),
                      {"halPowerDownBase()", "halWriteDAC(11, 0)"}}));
    EXPECT_EQ(afterSearch(),
              joined({loadThenSleep(9, kNoiseEdge + 5, 100000),
                      baselineTrace(),
                      loadThenSleep(11, 12, 100000),
                      {"hal_FPGA_TEST_set_pulser_rate(0)", "hal_FPGA_TEST_enable_pulser()", "halUSleep(10000)"},
                      fadcCaptureTrace("hal_FPGA_TEST_trigger_disc(4)", 3),
                      {"hal_FPGA_TEST_disable_pulser()"}}));
    EXPECT_EQ(out("triggerable_spe_dac"), static_cast<uint32_t>(kNoiseEdge + 5));
}

class InjectVerdict : public StreamAmpInject, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(InjectVerdict, PositionHeightWidth)
{
    const PulseCase &c = GetParam();
    EXPECT_EQ(runWith(pulseCapture(c)), c.passed) << c.name;
    expectPulseOutputs(stream_amp_inject_descriptor, c);
}

INSTANTIATE_TEST_SUITE_P(StreamAmpInject, InjectVerdict, ::testing::ValuesIn(pulseVerdictCases()));

// A time-out on capture 51 of 100 stops the captures: the waveform averages
// the 50 that came (dividing by 50, not 51 or 100), the pulse outputs read
// 0, the test fails, and the pulser is still stopped.
TEST_F(StreamAmpInject, TimeOutInTheMiddleAveragesWhatCame)
{
    std::vector<int64_t> statuses(10 + 50, 0);
    statuses.push_back(-1);
    halfake::pushReturns("hal_FPGA_TEST_readout", statuses);
    const PulseCase centred = pulseVerdictCases()[0];
    EXPECT_EQ(runWith(pulseCapture(centred), 100), 0);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_disc"), 51u);
    EXPECT_EQ(halfake::unconsumed(), 0u);
    std::vector<uint32_t> want(kFadcSamples, 100);
    want[6] = want[8] = 104;
    want[7] = 108;
    EXPECT_EQ(waveform, want);
    for (const char *name : {"stream_amp_inject_amplitude", "stream_amp_inject_width", "stream_amp_inject_position"})
        EXPECT_EQ(out(name), 0u) << name;
    EXPECT_EQ(out("stream_rest_mean"), static_cast<uint32_t>(kBaseline));
    EXPECT_EQ(out("triggerable_spe_dac"), static_cast<uint32_t>(kNoiseEdge + 5));
    EXPECT_EQ(halfake::calls().back().op, "hal_FPGA_TEST_disable_pulser");
}

// A time-out on the first capture leaves nothing to average: the waveform
// reads 0 everywhere, no division happens, the test fails.
TEST_F(StreamAmpInject, TimeOutOnTheFirstCaptureLeavesAZeroWaveform)
{
    std::vector<int64_t> statuses(10, 0);
    statuses.push_back(-1);
    halfake::pushReturns("hal_FPGA_TEST_readout", statuses);
    EXPECT_EQ(runWith(fadcCapture(kBaseline), 100), 0);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_disc"), 1u);
    EXPECT_EQ(waveform, std::vector<uint32_t>(kFadcSamples, 0));
    EXPECT_EQ(out("stream_amp_inject_position"), 0u);
    EXPECT_EQ(halfake::calls().back().op, "hal_FPGA_TEST_disable_pulser");
}

// A failed search (the counter counting at the upper probe) fails the test
// before any capture: the threshold as the search left it (the lower
// probe), every other output 0.
TEST_F(StreamAmpInject, FailedSearchFailsBeforeCapturing)
{
    countFrom(0, 1023);
    EXPECT_EQ(runWith(fadcCapture(kBaseline)), 0);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_forced"), 0u);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_disc"), 0u);
    EXPECT_EQ(out("triggerable_spe_dac"), 455u);
    for (const char *name :
         {"stream_rest_mean", "stream_amp_inject_amplitude", "stream_amp_inject_width", "stream_amp_inject_position"})
        EXPECT_EQ(out(name), 0u) << name;
    EXPECT_EQ(waveform, std::vector<uint32_t>(kFadcSamples, 0));
    EXPECT_EQ(halfake::calls().back().op, "hal_FPGA_TEST_disable_pulser");
}

// loop_count 0 would leave nothing to average: refused before the board is
// touched, every output 0, the reason in the error holder.
TEST_F(StreamAmpInject, ZeroLoopCountIsRefused)
{
    expectZeroLoopCountRefused(stream_amp_inject_descriptor, "stream_amp_inject: loop_count must be at least 1",
                               {"triggerable_spe_dac", "stream_rest_mean", "stream_amp_inject_amplitude",
                                "stream_amp_inject_width", "stream_amp_inject_position"},
                               waveform);
}

}  // namespace
