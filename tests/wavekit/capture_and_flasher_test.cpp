// The digitizer utilities the high-voltage and flasher tests add, against
// the recording fake HAL: the bounded wait for a capture, a capture
// collected after its trigger, the least-squares line, the width at half
// height and the flasher's shared steps.
#include "hal_fake/hal_fake.h"
#include "waveKit.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

class CaptureAndFlasherKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        halfake::reset();
        clearError();
    }
    void TearDown() override { clearError(); }
};

// The wait polls without pause up to its limit: done at the third poll, or
// given up after the limit.
TEST_F(CaptureAndFlasherKit, WaitForACaptureIsBounded)
{
    halfake::pushReturns("hal_FPGA_TEST_readout_done", {0, 0, 1});
    EXPECT_EQ(waitATWDCapture(2, 5), 0);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout_done"), 3u);

    halfake::reset();
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    EXPECT_EQ(waitATWDCapture(2, 5), 1);
    EXPECT_EQ(halfake::trace(), std::vector<std::string>(5, "hal_FPGA_TEST_readout_done(2)"));
    EXPECT_EQ(waitATWDCapture(2, 0), 1);
}

// A capture collected: the wait, then the channel's readout; a readout
// that times out is a failure with the reason left in the error holder.
TEST_F(CaptureAndFlasherKit, CollectWaitsThenReadsTheChannel)
{
    halfake::pushCapture({std::vector<short>(ATWD_SAMPLES, 321), {}});
    std::vector<short> samples(ATWD_SAMPLES, 0);
    EXPECT_EQ(collectATWDCapture(1, 3, samples.data()), 0);
    EXPECT_EQ(halfake::trace(),
              (std::vector<std::string>{"hal_FPGA_TEST_readout_done(1)", "hal_FPGA_TEST_readout(136, 128, 0, 0, 1)"}));
    EXPECT_EQ(samples, std::vector<short>(ATWD_SAMPLES, 321));
    EXPECT_EQ(zavErrorMessage(), nullptr);

    halfake::pushReturn("hal_FPGA_TEST_readout", -1);
    EXPECT_EQ(collectATWDCapture(2, 0, samples.data()), 1);
    EXPECT_STREQ(zavErrorMessage(), "ATWD capture (trigger mask 2) was not read out");
}

// Exact lines give their slope and intercept and r squared 1.
TEST_F(CaptureAndFlasherKit, LinearFitOnExactLines)
{
    struct Case {
        std::vector<int32_t> x, y;
        float m, b;
    } cases[] = {
        {{1, 2, 3}, {2, 4, 6}, 2.0f, 0.0f},
        {{19, 31, 43, 55, 67, 79, 91, 103, 115, 127}, {50, 86, 122, 158, 194, 230, 266, 302, 338, 374}, 3.0f, -7.0f},
        {{-2, 0, 2, 4}, {9, 5, 1, -3}, -2.0f, 5.0f},
    };
    for (const Case &c : cases) {
        float m = 0, b = 0, r2 = 0;
        linearFitInt(c.x.data(), c.y.data(), static_cast<int32_t>(c.x.size()), &m, &b, &r2);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(r2, 1.0f);
    }
}

// Points off the line: the least-squares slope and intercept; all x equal
// leaves a zero denominator, which gives no finite line.
TEST_F(CaptureAndFlasherKit, LinearFitOffTheLineAndDegenerate)
{
    const int32_t x[] = {0, 1, 2, 3};
    const int32_t y[] = {1, 3, 2, 6};
    float m = 0, b = 0, r2 = 0;
    linearFitInt(x, y, 4, &m, &b, &r2);
    EXPECT_FLOAT_EQ(m, 1.4f);
    EXPECT_FLOAT_EQ(b, 0.9f);
    EXPECT_GT(r2, 0.0f);
    EXPECT_LT(r2, 1.0f);

    const int32_t same[] = {5, 5, 5};
    const int32_t any[] = {1, 2, 3};
    linearFitInt(same, any, 3, &m, &b, &r2);
    EXPECT_FALSE(std::isfinite(m));
    EXPECT_FALSE(std::isfinite(b));
}

// The half-height width: rise at the first sample strictly above half (one
// at sample 0 leaves it 0 and the search goes on), fall at the first later
// one strictly below; a pulse that does not fall back reaches to the
// record's end; no rise, width 0.
TEST_F(CaptureAndFlasherKit, HalfHeightWidth)
{
    struct Case {
        const char *name;
        std::vector<std::pair<int, float>> samples;  // (index, amplitude), the rest 0
        double half;
        int32_t width, rise;
    } cases[] = {
        {"design example", {{1, 40}, {2, 100}, {3, 90}, {4, 100}, {5, 20}}, 50.0, 3, 2},
        {"equal to half neither rises nor falls", {{3, 50}, {4, 60}, {5, 50}, {6, 49}}, 50.0, 2, 4},
        {"crossing at sample 0 goes on", {{0, 90}, {1, 10}, {7, 80}, {8, 80}}, 50.0, 2, 7},
        {"no fall reaches the end",
         {{120, 60}, {121, 100}, {122, 100}, {123, 100}, {124, 100}, {125, 100}, {126, 100}, {127, 51}},
         50.0,
         8,
         120},
        {"no rise", {{3, 50}}, 50.0, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<float> amplitude(ATWD_SAMPLES, 0.0f);
        for (const auto &[j, a] : c.samples) amplitude[static_cast<size_t>(j)] = a;
        int32_t rise = -1;
        EXPECT_EQ(halfHeightWidth(amplitude.data(), c.half, &rise), c.width) << c.name;
        EXPECT_EQ(rise, c.rise) << c.name;
    }
}

// The flasher run's start: base off, board on, the identification cut to
// the buffer, the DACs in order, the LED delay, the multiplexer; then the
// pedestal of 100 forced captures, truncated toward zero. The LED current
// subtracts it from each capture and averages the same way.
TEST_F(CaptureAndFlasherKit, StartAndLedCurrent)
{
    halfake::setFBSerial("FB-1234567890");
    halfake::setCaptureSource([](uint64_t n) {
        if (n < 100)
            return halfake::Capture{std::vector<short>(ATWD_SAMPLES, static_cast<short>(n < 50 ? 10 : 11)), {}};
        return halfake::Capture{std::vector<short>(ATWD_SAMPLES, static_cast<short>(n == 100 ? 3 : 2)), {}};
    });
    FLASHER_STORAGE storage{};
    char id[8] = "xxxxxxx";
    ASSERT_EQ(startFlasherRun(selectATWDChip(0), 4095, 7, id, sizeof id, &storage), 0);
    EXPECT_STREQ(id, "FB-1234");
    const std::vector<std::string> trace = halfake::trace();
    ASSERT_GT(trace.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 11),
              (std::vector<std::string>{"halPowerDownBase()", "hal_FB_enable()", "hal_FB_get_serial()",
                                        "halWriteDAC(4, 4095)", "halWriteDAC(5, 2097)", "halWriteDAC(6, 2800)",
                                        "halWriteDAC(3, 2048)", "halWriteDAC(7, 1925)", "halWriteDAC(14, 450)",
                                        "hal_FPGA_TEST_set_atwd_LED_delay(7)", "halSelectAnalogMuxInput(3)"}));
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_trigger_forced"), 8u + 100u);
    EXPECT_EQ(halfake::callsTo("hal_FPGA_TEST_readout").back().args, (std::vector<int64_t>{0x88, 128, 0, 0, 2}));
    EXPECT_EQ(storage.pedestal[0], 10);  // 1050 / 100

    ASSERT_EQ(averageFlasherCurrent(2, 2, 5, &storage), 0);
    EXPECT_EQ(storage.current[5][0], -7);  // (3 - 10 + 2 - 10) / 2 = -7.5
    EXPECT_EQ(halfake::callsTo("hal_FPGA_TEST_trigger_LED").size(), 2u);
    EXPECT_EQ(halfake::trace().back(), "hal_FPGA_TEST_stop_FB_flashing()");
}

// A pedestal capture that never completes ends the start with the flasher
// board off.
TEST_F(CaptureAndFlasherKit, StartTurnsTheFlasherOffWhenACaptureFails)
{
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    FLASHER_STORAGE storage{};
    char id[20];
    EXPECT_EQ(startFlasherRun(selectATWDChip(1), 850, 4, id, sizeof id, &storage), 1);
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_readout"), 0u);
    EXPECT_EQ(halfake::trace().back(), "hal_FB_disable()");
}

// A capture that never completes stops the LED current: flashing stopped,
// the flasher board off.
TEST_F(CaptureAndFlasherKit, LedCurrentStopsWhenACaptureFails)
{
    FLASHER_STORAGE storage{};
    halfake::pushReturns("hal_FPGA_TEST_readout", {0, -1});
    EXPECT_EQ(averageFlasherCurrent(2, 5, 0, &storage), 1);
    EXPECT_EQ(halfake::callsTo("hal_FPGA_TEST_trigger_LED").size(), 2u);
    const std::vector<std::string> trace = halfake::trace();
    EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
              (std::vector<std::string>{"hal_FPGA_TEST_stop_FB_flashing()", "hal_FB_disable()"}));
}

// The LEDs' average: per sample (current + 1024) summed over the twelve,
// divided by 12 unsigned.
TEST_F(CaptureAndFlasherKit, AverageOverTheLeds)
{
    FLASHER_STORAGE storage{};
    for (int led = 0; led < FLASHER_LEDS; led++) storage.current[led][7] = -led;
    std::vector<uint32_t> avg(ATWD_SAMPLES, 0);
    averageFlasherLeds(&storage, avg.data());
    EXPECT_EQ(avg[0], 1024u);
    EXPECT_EQ(avg[7], (12u * 1024 - 66) / 12);  // 1018.5 -> 1018
}

}  // namespace
