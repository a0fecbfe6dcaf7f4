// The recording fake HAL: call recording, scripted results with defaults,
// captures, texts and messages.
#include "hal_fake/hal_fake.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class FakeHal : public ::testing::Test {
protected:
    void SetUp() override { halfake::reset(); }
};

TEST_F(FakeHal, RecordsCallsInOrderWithArguments)
{
    halWriteDAC(9, 481);
    halUSleep(1000);
    hal_FPGA_TEST_trigger_disc(2);
    hal_FB_enable_LEDs(0x0fff);
    EXPECT_EQ(halfake::trace(),
              (std::vector<std::string>{"halWriteDAC(9, 481)", "halUSleep(1000)", "hal_FPGA_TEST_trigger_disc(2)",
                                        "hal_FB_enable_LEDs(4095)"}));
    EXPECT_EQ(halfake::trace({"halUSleep"}).size(), 3u);
    EXPECT_EQ(halfake::countOf("halWriteDAC"), 1u);
    EXPECT_EQ(halfake::callsTo("hal_FPGA_TEST_trigger_disc"),
              (std::vector<halfake::Call>{{"hal_FPGA_TEST_trigger_disc", {2}}}));
}

TEST_F(FakeHal, LastDacIsTheLatestWriteOfThatChannel)
{
    EXPECT_FALSE(halfake::lastDAC(9).has_value());
    halWriteDAC(9, 500);
    halWriteDAC(7, 1925);
    halWriteDAC(9, 470);
    EXPECT_EQ(halfake::lastDAC(9), 470);
    EXPECT_EQ(halfake::lastDAC(7), 1925);
}

TEST_F(FakeHal, ScriptedReturnsThenDefaults)
{
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", {5, -1});
    EXPECT_EQ(halfake::unconsumed(), 2u);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 5);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), -1);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 0);
    halfake::setDefault("hal_FPGA_TEST_get_spe_rate", 7);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 7);
    EXPECT_EQ(halfake::unconsumed(), 0u);

    EXPECT_EQ(hal_FPGA_TEST_readout_done(1), 1);
    halfake::pushReturn("hal_FPGA_TEST_readout_done", 0);
    EXPECT_EQ(hal_FPGA_TEST_readout_done(1), 0);
    halfake::pushReturn("halReadADC", 0x12345);
    EXPECT_EQ(halReadADC(3), 0x2345);
}

TEST_F(FakeHal, UnknownOperationIsRefused)
{
    EXPECT_THROW(halfake::pushReturn("hal_FPGA_TEST_get_spe_rates", 1), std::invalid_argument);
    EXPECT_THROW(halfake::setDefault("halWriteDAC", 1), std::invalid_argument);
}

TEST_F(FakeHal, ReadoutCopiesQueuedCaptureIntoNonNullBuffersOnly)
{
    halfake::pushCapture({{1, 2, 3, 4}, {}});
    short work[4] = {0, 0, 0, 0};
    short other[4] = {9, 9, 9, 9};
    EXPECT_EQ(hal_FPGA_TEST_readout(nullptr, work, nullptr, nullptr, nullptr, work, nullptr, nullptr, 3, nullptr, 0, 2),
              0);
    EXPECT_EQ(work[0], 1);
    EXPECT_EQ(work[2], 3);
    EXPECT_EQ(work[3], 0);  // only atwd_count samples
    EXPECT_EQ(other[0], 9);
    EXPECT_EQ(halfake::calls().back(), (halfake::Call{"hal_FPGA_TEST_readout", {0x22, 3, 0, 0, 2}}));
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

TEST_F(FakeHal, FailedReadoutKeepsCaptureAndBuffers)
{
    halfake::pushReturn("hal_FPGA_TEST_readout", 1);
    halfake::pushCapture({{}, {100, 200}});
    short fadc[2] = {0, 0};
    EXPECT_EQ(
        hal_FPGA_TEST_readout(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, fadc, 2, 4),
        1);
    EXPECT_EQ(fadc[0], 0);
    EXPECT_EQ(halfake::unconsumed(), 1u);
    EXPECT_EQ(
        hal_FPGA_TEST_readout(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, fadc, 2, 4),
        0);
    EXPECT_EQ(fadc[1], 200);
}

TEST_F(FakeHal, SourceNumbersEveryReadoutAfterQueueRunsOut)
{
    halfake::pushCapture({{50}, {}});
    halfake::setCaptureSource([](uint64_t n) { return halfake::Capture{{static_cast<short>(n)}, {}}; });
    short s = -1;
    std::vector<short> seen;
    for (int i = 0; i < 3; ++i) {
        hal_FPGA_TEST_readout(&s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 0, 1);
        seen.push_back(s);
    }
    EXPECT_EQ(seen, (std::vector<short>{50, 1, 2}));
}

TEST_F(FakeHal, TextsAndMessages)
{
    EXPECT_STREQ(halHVSerial(), "");
    halfake::setHVSerial("HV-0042");
    halfake::setFBSerial("FB-7");
    EXPECT_STREQ(halHVSerial(), "HV-0042");
    EXPECT_STREQ(hal_FB_get_serial(), "FB-7");

    halfake::pushMessage({3, "abc"});
    EXPECT_EQ(halfake::unconsumed(), 1u);
    int32_t type = 0, length = -5;
    char buffer[4096];
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "abc");
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), -1);
    EXPECT_EQ(length, 0);

    EXPECT_EQ(hal_FPGA_TEST_send(5, 2, "xy"), 0);
    ASSERT_EQ(halfake::sentMessages().size(), 1u);
    EXPECT_EQ(halfake::sentMessages()[0].type, 5);
    EXPECT_EQ(halfake::sentMessages()[0].body, "xy");
    EXPECT_EQ(halfake::calls().back(), (halfake::Call{"hal_FPGA_TEST_send", {5, 2}}));
}

TEST_F(FakeHal, ResetForgetsEverything)
{
    halWriteDAC(1, 2);
    halfake::pushReturn("halReadBaseADC", 9);
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    halfake::setHVSerial("x");
    halfake::reset();
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(halfake::unconsumed(), 0u);
    EXPECT_EQ(hal_FPGA_TEST_readout_done(1), 1);
    EXPECT_STREQ(halHVSerial(), "");
}

}  // namespace
