// The recording fake HAL: call recording, scripted results with defaults
// and sources, captures per channel and the trace of what they filled,
// texts, messages, link statuses and the empty-inbox hook. What the fake
// shares with the virtual board is checked in tests/contract.
#include "hal_fake/hal_fake.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Exercises the fake HAL from both sides: a test scripts what the hardware will answer through
// halfake, calls the hal functions as board code would, then reads back what the fake returned and
// recorded. Scripts, records and hooks are held by the fake itself rather than by the fixture, so
// SetUp resets it before each test and nothing leaks from one into the next. Within a test the
// order matters: results must be queued before the call that takes them, and records are read
// after it. Where several sources could answer a call, queued values come first, then a source
// function, then the default.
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
    // Arguments are traced in decimal, so 0x0fff appears as 4095.
    EXPECT_EQ(halfake::trace(),
              (std::vector<std::string>{"halWriteDAC(9, 481)", "halUSleep(1000)", "hal_FPGA_TEST_trigger_disc(2)",
                                        "hal_FB_enable_LEDs(4095)"}));
    // The names passed to trace are left out, not selected: four calls were recorded and dropping
    // halUSleep leaves three.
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
    // The write to channel 7 in between must not disturb channel 9, whose 470 has replaced the
    // earlier 500.
    EXPECT_EQ(halfake::lastDAC(9), 470);
    EXPECT_EQ(halfake::lastDAC(7), 1925);
}

TEST_F(FakeHal, ScriptedReturnsThenDefaults)
{
    halfake::pushReturns("hal_FPGA_TEST_get_spe_rate", {5, -1});
    EXPECT_EQ(halfake::unconsumed(), 2u);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 5);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), -1);
    // With 5 and -1 used up, the call falls back to the default of 0 instead of repeating the last
    // value or failing.
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 0);
    halfake::setDefault("hal_FPGA_TEST_get_spe_rate", 7);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 7);
    // A default is not a queued item, so setting one does not raise the unconsumed count.
    EXPECT_EQ(halfake::unconsumed(), 0u);

    // This operation defaults to 1, so code that polls for completion finishes without any
    // scripting; a test of a stuck readout has to script 0.
    EXPECT_EQ(hal_FPGA_TEST_readout_done(1), 1);
    halfake::pushReturn("hal_FPGA_TEST_readout_done", 0);
    EXPECT_EQ(hal_FPGA_TEST_readout_done(1), 0);
    halfake::pushReturn("halReadADC", 0x12345);
    // Only the low 16 bits of a scripted ADC value come back: 0x12345 is read as 0x2345.
    EXPECT_EQ(halReadADC(3), 0x2345);
}

TEST_F(FakeHal, UnknownOperationIsRefused)
{
    // The trailing "s" makes the name unknown. Throwing here exposes a typing slip that would
    // otherwise leave a script silently unused.
    EXPECT_THROW(halfake::pushReturn("hal_FPGA_TEST_get_spe_rates", 1), std::invalid_argument);
    // The fake records halWriteDAC, yet a default for it is refused as well, so being a recorded
    // call is not enough to be scriptable.
    EXPECT_THROW(halfake::setDefault("halWriteDAC", 1), std::invalid_argument);
}

TEST_F(FakeHal, ReadoutCopiesQueuedCaptureIntoNonNullBuffersOnly)
{
    // A capture starts with the ATWD samples common to the channels, followed by the FADC samples,
    // here empty. Four are queued but the readout asks for three, so the fourth must not be
    // copied.
    halfake::pushCapture({{1, 2, 3, 4}, {}});
    short work[4] = {0, 0, 0, 0};
    short other[4] = {9, 9, 9, 9};
    // The same buffer goes into slots 1 and 5. Both would get the same common samples, so the
    // checks on it do not depend on which of the two slots the mask selects.
    EXPECT_EQ(hal_FPGA_TEST_readout(nullptr, work, nullptr, nullptr, nullptr, work, nullptr, nullptr, 3, nullptr, 0, 2),
              0);
    EXPECT_EQ(work[0], 1);
    EXPECT_EQ(work[2], 3);
    EXPECT_EQ(work[3], 0);  // only atwd_count samples
    EXPECT_EQ(other[0], 9);
    // The eight ATWD pointers are recorded as one bit mask of the non-null ones: slots 1 and 5
    // give 0x02 + 0x20 = 0x22. The ATWD count 3, two zeros for the absent FADC buffer and its
    // count, and the trigger mask 2 follow.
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
    // The failing status has been used up but the capture has not, so one item is left, and the
    // identical call below receives it.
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
    // The queued capture takes readout number 0, so the source is first asked for number 1. A
    // source that counts on n must allow for captures queued ahead of it.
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
    // The receive call is given no buffer size, so the caller has to provide room for the longest
    // message it may get.
    char buffer[4096];
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), 0);
    EXPECT_EQ(type, 3);
    // The text is built from the reported length and does not rely on a terminating zero.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "abc");
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), -1);
    // An empty inbox also sets the length to 0, so the 3 of the previous message does not linger.
    EXPECT_EQ(length, 0);

    EXPECT_EQ(hal_FPGA_TEST_send(5, 2, "xy"), 0);
    ASSERT_EQ(halfake::sentMessages().size(), 1u);
    EXPECT_EQ(halfake::sentMessages()[0].type, 5);
    EXPECT_EQ(halfake::sentMessages()[0].body, "xy");
    // The call record holds only type and length; the body is found in sentMessages.
    EXPECT_EQ(halfake::calls().back(), (halfake::Call{"hal_FPGA_TEST_send", {5, 2}}));
}

// Chip A's buffers 0 and 3 and chip B's 4, read with chip A's mask, the
// way a test reads two channels of one chip at once.
int32_t readChipA(short *ch0, short *ch3, short *chipB0, ULONG count = 4)
{
    // chipB0 sits in slot 4, outside the mask, so a caller can see whether an unselected buffer
    // stays untouched.
    return hal_FPGA_TEST_readout(ch0, nullptr, nullptr, ch3, chipB0, nullptr, nullptr, nullptr, count, nullptr, 0,
                                 KEB_HAL_TRIGGER_ATWD_A);
}

TEST_F(FakeHal, EachChannelGetsItsOwnSamplesOrTheCommonOnes)
{
    halfake::Capture c;
    c.atwd = {7, 7, 7, 7};
    c.channels[3] = {30, 31, 32, 33};
    c.channels[4] = {40, 41, 42, 43};  // chip B: not in the mask
    halfake::pushCapture(c);
    // The -1 appears nowhere in the capture, so any write to b0 would show.
    short ch0[4] = {}, ch3[4] = {}, b0[4] = {-1, -1, -1, -1};
    ASSERT_EQ(readChipA(ch0, ch3, b0), 0);
    EXPECT_EQ(std::vector<short>(ch0, ch0 + 4), (std::vector<short>{7, 7, 7, 7}));
    EXPECT_EQ(std::vector<short>(ch3, ch3 + 4), (std::vector<short>{30, 31, 32, 33}));
    EXPECT_EQ(b0[0], -1);

    std::vector<std::string> fills;
    for (const auto &f : halfake::readoutFills()) fills.push_back(halfake::describe(f));
    // A fill is listed only for a slot that has a buffer and is selected by the mask, in slot
    // order. Channel 0 has no samples of its own and takes the common ones.
    EXPECT_EQ(fills, (std::vector<std::string>{"readout 0: atwd0_ch0 <- common, 4 samples",
                                               "readout 0: atwd0_ch3 <- channel 3, 4 samples"}));
    // The fill keeps the caller's address, which lets a test tell which of its buffers was
    // written.
    EXPECT_EQ(halfake::readoutFills()[1].buffer, ch3);
}

// The trace shows a buffer passed in two slots, and which slot's data it
// kept: the last one written.
TEST_F(FakeHal, FillTraceShowsABufferSharedBySlots)
{
    halfake::Capture c;
    c.channels[1] = {1};
    c.channels[5] = {5};
    halfake::pushCapture(c);
    short shared = 0;
    // Slots are filled in ascending order, so slot 5 overwrites the 1 that slot 1 had stored.
    ASSERT_EQ(hal_FPGA_TEST_readout(nullptr, &shared, nullptr, nullptr, nullptr, &shared, nullptr, nullptr, 1, nullptr,
                                    0, KEB_HAL_TRIGGER_ATWD_A | KEB_HAL_TRIGGER_ATWD_B),
              0);
    EXPECT_EQ(shared, 5);
    ASSERT_EQ(halfake::readoutFills().size(), 2u);
    EXPECT_EQ(halfake::readoutFills()[0].buffer, halfake::readoutFills()[1].buffer);
    EXPECT_EQ(halfake::readoutFills()[1].slot, 5);
}

TEST_F(FakeHal, FadcBufferFilledOnEitherFadcMaskBitOnly)
{
    for (ULONG mask : {ULONG{KEB_HAL_TRIGGER_FADC}, ULONG{KEB_HAL_TRIGGER_FADC_ALSO}, ULONG{KEB_HAL_TRIGGER_ATWD_A}}) {
        halfake::pushCapture({{}, {300, 301}});
        short fadc[2] = {-1, -1};
        hal_FPGA_TEST_readout(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, fadc, 2, mask);
        EXPECT_EQ(fadc[1], mask == KEB_HAL_TRIGGER_ATWD_A ? -1 : 301) << "mask " << mask;
    }
    // The three readouts are numbered 0 to 2, but the last one, with only the ATWD mask bit,
    // filled nothing, so the newest fill belongs to readout 1.
    EXPECT_EQ(halfake::describe(halfake::readoutFills().back()), "readout 1: fadc <- common, 2 samples");
}

// A failed readout fills nothing but still counts as a readout.
TEST_F(FakeHal, FailedReadoutLeavesNoFillButIsNumbered)
{
    halfake::pushReturn("hal_FPGA_TEST_readout", -1);
    halfake::setCaptureSource([](uint64_t) { return halfake::Capture{{9}, {}}; });
    short s = 0;
    EXPECT_EQ(readChipA(&s, nullptr, nullptr, 1), -1);
    EXPECT_TRUE(halfake::readoutFills().empty());
    EXPECT_EQ(readChipA(&s, nullptr, nullptr, 1), 0);
    ASSERT_EQ(halfake::readoutFills().size(), 1u);
    // The failed call took number 0.
    EXPECT_EQ(halfake::readoutFills()[0].readout, 1u);
}

TEST_F(FakeHal, WrittenStateHelpers)
{
    EXPECT_FALSE(halfake::dacCount(9).has_value());
    EXPECT_FALSE(halfake::lastBaseDAC().has_value());
    EXPECT_EQ(halfake::scalarPeriodMs(), 10u);
    halWriteDAC(9, 2231);
    halWriteDAC(7, 4097);
    halWriteDAC(16, 5);
    halWriteActiveBaseDAC(2400);
    // dacCount gives the written value modulo 1024: 2231 - 2 x 1024 = 183, and 4097 - 4 x 1024 = 1
    // for channel 7.
    EXPECT_EQ(halfake::dacCount(9), 183u);
    EXPECT_EQ(halfake::dacCount(7), 1u);
    // Channel 16 yields no count although its write is recorded, as the lastCall check below
    // shows.
    EXPECT_FALSE(halfake::dacCount(16).has_value());
    EXPECT_EQ(halfake::lastBaseDAC(), 2400);
    EXPECT_EQ(halfake::lastCall("halWriteDAC"), (halfake::Call{"halWriteDAC", {16, 5}}));
    EXPECT_FALSE(halfake::lastCall("halUSleep").has_value());
    for (ULONG code : {1u, 2u, 3u}) {
        hal_FPGA_TEST_set_scalar_period(code);
        // Bit 0 of the code decides: 1 and 3 give 100 ms, 2 gives 10 ms, the same as before any
        // code is written.
        EXPECT_EQ(halfake::scalarPeriodMs(), code & 1 ? 100u : 10u) << "code " << code;
    }
}

// A rate that follows the threshold the SPE DAC holds: 1000 counts at or
// below 500, none above.
TEST_F(FakeHal, SourceFollowsTheLastThresholdWritten)
{
    // The source runs anew at each call and reads the fake's current state, so the rate changes
    // with each DAC write without further scripting.
    halfake::setReturnSource("hal_FPGA_TEST_get_spe_rate",
                             [](const halfake::Call &) { return halfake::dacCount(9).value_or(0) <= 500 ? 1000 : 0; });
    halWriteDAC(9, 500);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 1000);
    halWriteDAC(9, 501);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 0);
    // 1424 modulo 1024 is 400, which is below 500 again, so the rate returns to 1000.
    halWriteDAC(9, 1024 + 400);  // holds 400
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 1000);
    halfake::pushReturn("hal_FPGA_TEST_get_spe_rate", 3);  // a queued value comes first
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 3);
    // A null source removes the old one, and the default of 0 applies again.
    halfake::setReturnSource("hal_FPGA_TEST_get_spe_rate", nullptr);
    EXPECT_EQ(hal_FPGA_TEST_get_spe_rate(), 0);
}

TEST_F(FakeHal, SourceSeesTheCallAndTheSetPoint)
{
    halfake::setReturnSource("halReadBaseADC",
                             [](const halfake::Call &) { return halfake::lastBaseDAC().value_or(0); });
    // The source is handed the call being answered, so it can depend on the arguments: channel 14
    // gives 100 + 14 = 114.
    halfake::setReturnSource("halReadADC", [](const halfake::Call &call) { return 100 + call.args[0]; });
    EXPECT_EQ(halReadBaseADC(), 0);
    halWriteActiveBaseDAC(2400);
    EXPECT_EQ(halReadBaseADC(), 2400);
    EXPECT_EQ(halReadADC(14), 114);
    EXPECT_THROW(halfake::setReturnSource("halWriteDAC", [](const halfake::Call &) { return 0; }),
                 std::invalid_argument);
}

TEST_F(FakeHal, ScriptedLinkStatuses)
{
    halfake::pushMessage({3, "kept"});
    halfake::pushReturn("hal_FPGA_TEST_receive", -5);
    halfake::pushReturn("hal_FPGA_TEST_send", -4);
    // One message and two statuses: both kinds count as unconsumed.
    EXPECT_EQ(halfake::unconsumed(), 3u);
    int32_t type = 0, length = 9;
    char buffer[4096];
    // The scripted status is taken before the inbox is looked at, so the message stays queued for
    // the next receive, while the length is still cleared from 9 to 0.
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), -5);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "kept");

    EXPECT_EQ(hal_FPGA_TEST_send(3, 4, buffer), -4);
    // A send that fails by script is recorded as a call but its body is not kept as sent.
    EXPECT_TRUE(halfake::sentMessages().empty());
    EXPECT_EQ(halfake::countOf("hal_FPGA_TEST_send"), 1u);
    EXPECT_EQ(hal_FPGA_TEST_send(3, 4, buffer), 0);
    EXPECT_EQ(halfake::sentMessages().size(), 1u);
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

// A refused send consumes no scripted status: the status is for the next
// send the link takes.
TEST_F(FakeHal, RefusedSendLeavesItsScriptedStatus)
{
    halfake::pushReturn("hal_FPGA_TEST_send", -4);
    // The temporary string lives until the whole expression ends, so its data stays valid during
    // the call.
    EXPECT_EQ(hal_FPGA_TEST_send(1, 4097, std::string(4097, 'x').data()), -2);
    EXPECT_EQ(halfake::unconsumed(), 1u);
}

TEST_F(FakeHal, EmptyInboxHookRunsOnlyWhenTheInboxIsEmpty)
{
    int calls = 0;
    halfake::setOnEmptyInbox([&] {
        ++calls;
        // The hook is replaced while it is running, which the fake has to tolerate.
        halfake::setOnEmptyInbox(nullptr);  // a hook may remove itself
    });
    halfake::pushMessage({1, "x"});
    int32_t type = 0, length = 0;
    char buffer[4096];
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), -1);
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), -1);
    // Two receives found the inbox empty, but the hook had removed itself during the first.
    EXPECT_EQ(calls, 1);
}

// The echo program's loop, ended by the hook: the receive that threw is
// recorded, and a message pushed afterwards is still delivered.
TEST_F(FakeHal, ThrowingHookEndsAReceiveLoop)
{
    // A type local to this test, so EXPECT_THROW cannot be satisfied by an unrelated exception.
    struct InboxDrained {};
    halfake::setOnEmptyInbox([] { throw InboxDrained{}; });
    halfake::pushMessage({2, "hi"});
    int32_t type = 0, length = 0;
    char buffer[4096];
    auto echo = [&] {
        // The loop has no exit of its own; only the exception thrown from the receive ends it.
        for (;;) {
            hal_FPGA_TEST_receive(&type, &length, buffer);
            hal_FPGA_TEST_send(type, length, buffer);
        }
    };
    EXPECT_THROW(echo(), InboxDrained);
    EXPECT_EQ(halfake::trace(), (std::vector<std::string>{"hal_FPGA_TEST_receive()", "hal_FPGA_TEST_send(2, 2)",
                                                          "hal_FPGA_TEST_receive()"}));
    // The hook is still installed, but with a message waiting it does not run, so this receive
    // returns normally.
    halfake::pushMessage({3, "again"});
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), 0);
    EXPECT_EQ(type, 3);
}

TEST_F(FakeHal, ResetForgetsEverything)
{
    // One piece of each kind of state is set up here, so that anything reset missed would show in
    // a check below.
    halWriteDAC(1, 2);
    halfake::pushReturn("halReadBaseADC", 9);
    halfake::setDefault("hal_FPGA_TEST_readout_done", 0);
    halfake::setHVSerial("x");
    halfake::setReturnSource("hal_FPGA_TEST_get_mpe_rate", [](const halfake::Call &) { return 4; });
    // If this hook survived the reset, the receive at the end would run it and put a message in
    // the inbox.
    halfake::setOnEmptyInbox([] { halfake::pushMessage({1, "x"}); });
    halfake::pushCapture({{1}, {}});
    short s = 0;
    readChipA(&s, nullptr, nullptr, 1);
    halfake::reset();
    // The records are checked first because the hal calls further down add new ones.
    EXPECT_TRUE(halfake::calls().empty());
    EXPECT_EQ(halfake::unconsumed(), 0u);
    EXPECT_TRUE(halfake::readoutFills().empty());
    // The default returns to the built-in 1, not to 0.
    EXPECT_EQ(hal_FPGA_TEST_readout_done(1), 1);
    EXPECT_EQ(hal_FPGA_TEST_get_mpe_rate(), 0);
    int32_t type = 0, length = 0;
    char buffer[4096];
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), -1);
    EXPECT_STREQ(halHVSerial(), "");
}

}  // namespace
