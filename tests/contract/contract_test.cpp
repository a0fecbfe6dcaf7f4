// The HAL contract (hal/public/hal/*.h), checked on every backend: this file
// is built once with each backend and its port (backend_port.h). Readout
// buffers and time-outs, the link's statuses and message sizes, what a DAC
// holds, and the rate counters' periods.
#include "backend_port.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

using contract::HostMessage;

constexpr ULONG kAtwdSamples = 128;
constexpr ULONG kFadcSamples = 512;
constexpr short kFullScale = 1023;
// What a buffer holds before a readout: no 10-bit count reads it.
constexpr short kUntouched = -7;
// Link statuses of the contract.
constexpr int32_t kNothingArrived = -1;
constexpr int32_t kBadArgs = -2;
constexpr int32_t kTooLong = -3;
constexpr size_t kMaxMessage = 4096;

// Names a parameterised case by its `name` field.
struct ByName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &p) const
    {
        return p.param.name;
    }
};

class Contract : public ::testing::Test {
protected:
    void SetUp() override { contract::freshBoard(); }
    // Hooks capture the test's locals: none may outlive it.
    void TearDown() override { contract::onEmptyInbox(nullptr); }
};

// ---- readout ----------------------------------------------------------

// Eight ATWD buffers and an FADC buffer, all untouched.
struct Buffers {
    std::array<std::vector<short>, 8> atwd;
    std::vector<short> fadc = std::vector<short>(kFadcSamples, kUntouched);
    Buffers() { atwd.fill(std::vector<short>(kAtwdSamples, kUntouched)); }

    // Reads out `mask` into the ATWD slots in `slots` and, if `withFadc`,
    // the FADC buffer; the other arguments are null.
    int32_t readout(const std::set<int> &slots, bool withFadc, ULONG atwdCount, ULONG mask)
    {
        short *p[8] = {};
        for (int s : slots) p[s] = atwd[static_cast<size_t>(s)].data();
        return hal_FPGA_TEST_readout(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], atwdCount,
                                     withFadc ? fadc.data() : nullptr, kFadcSamples, mask);
    }
};

bool allUntouched(const std::vector<short> &v, size_t from = 0)
{
    return std::all_of(v.begin() + static_cast<long>(from), v.end(), [](short s) { return s == kUntouched; });
}

bool allCounts(const std::vector<short> &v, size_t n)
{
    return std::all_of(v.begin(), v.begin() + static_cast<long>(n), [](short s) { return s >= 0 && s <= kFullScale; });
}

struct ReadoutCase {
    const char *name;
    ULONG mask;
    std::set<int> slots;  // non-null ATWD buffers, chip * 4 + channel
    bool withFadc;
    ULONG atwdCount;
};

class Readout : public Contract, public ::testing::WithParamInterface<ReadoutCase> {};

// A forced capture of the case's mask, then its readout: the buffers of the
// digitizers in the mask hold counts, each channel its own, up to the count
// asked for; every other buffer is untouched.
TEST_P(Readout, FillsNonNullBuffersOfMaskedDigitizersOnly)
{
    const ReadoutCase &c = GetParam();
    contract::prepareCapture();
    hal_FPGA_TEST_trigger_forced(c.mask);
    Buffers b;
    ASSERT_EQ(b.readout(c.slots, c.withFadc, c.atwdCount, c.mask), 0);

    const size_t n = std::min<size_t>(c.atwdCount, kAtwdSamples);
    std::vector<std::vector<short>> filled;
    for (int s : c.slots) {
        const auto &buf = b.atwd[static_cast<size_t>(s)];
        const ULONG chipBit = s < 4 ? KEB_HAL_TRIGGER_ATWD_A : KEB_HAL_TRIGGER_ATWD_B;
        if (c.mask & chipBit) {
            EXPECT_TRUE(allCounts(buf, n)) << "slot " << s;
            EXPECT_TRUE(allUntouched(buf, n)) << "slot " << s << " beyond the count";
            filled.push_back(buf);
        } else {
            EXPECT_TRUE(allUntouched(buf)) << "slot " << s << " of a chip not in the mask";
        }
    }
    for (size_t i = 0; i < filled.size(); ++i)
        for (size_t j = i + 1; j < filled.size(); ++j) EXPECT_NE(filled[i], filled[j]) << "two channels read alike";
    if (c.withFadc) {
        if (c.mask & KEB_HAL_TRIGGER_FADC)
            EXPECT_TRUE(allCounts(b.fadc, kFadcSamples));
        else
            EXPECT_TRUE(allUntouched(b.fadc)) << "FADC not in the mask";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Contract, Readout,
    ::testing::Values(
        ReadoutCase{"ChipAChannels0And3", KEB_HAL_TRIGGER_ATWD_A, {0, 3}, false, kAtwdSamples},
        ReadoutCase{"ChipBEveryChannel", KEB_HAL_TRIGGER_ATWD_B, {4, 5, 6, 7}, false, kAtwdSamples},
        ReadoutCase{"BothChipsChannel1", KEB_HAL_TRIGGER_ATWD_A | KEB_HAL_TRIGGER_ATWD_B, {1, 5}, false, kAtwdSamples},
        ReadoutCase{"ChipAOnlyLeavesChipBAndFadc", KEB_HAL_TRIGGER_ATWD_A, {0, 4, 5}, true, kAtwdSamples},
        ReadoutCase{"FadcOnlyLeavesAtwd", KEB_HAL_TRIGGER_FADC, {0, 4}, true, kAtwdSamples},
        ReadoutCase{"FadcAndChipA", KEB_HAL_TRIGGER_ATWD_A | KEB_HAL_TRIGGER_FADC, {2}, true, kAtwdSamples},
        ReadoutCase{"First16Samples", KEB_HAL_TRIGGER_ATWD_A, {0}, false, 16},
        ReadoutCase{"EveryBufferNull", KEB_HAL_TRIGGER_ATWD_A | KEB_HAL_TRIGGER_ATWD_B, {}, false, kAtwdSamples}),
    ByName{});

TEST_F(Contract, ReadoutThatTimesOutTouchesNoBuffer)
{
    contract::armCaptureThatNeverCompletes(KEB_HAL_TRIGGER_ATWD_A);
    Buffers b;
    EXPECT_NE(b.readout({0, 1, 2, 3, 4, 5, 6, 7}, true, kAtwdSamples, KEB_HAL_TRIGGER_ATWD_A), 0);
    for (const auto &buf : b.atwd) EXPECT_TRUE(allUntouched(buf));
    EXPECT_TRUE(allUntouched(b.fadc));
}

// ---- DACs -------------------------------------------------------------

struct DacCase {
    const char *name;
    UBYTE channel;
    ULONG written, holds;
};

class DacWidth : public Contract, public ::testing::WithParamInterface<DacCase> {};

TEST_P(DacWidth, BeyondItsWidthADacLoadsTheLowBits)
{
    const DacCase &c = GetParam();
    halWriteDAC(c.channel, c.written);
    EXPECT_EQ(contract::dacHolds(c.channel), c.holds);
}

INSTANTIATE_TEST_SUITE_P(Contract, DacWidth,
                         ::testing::Values(DacCase{"Pedestal4095Holds", KEB_HAL_DAC_PMT_FE_PEDESTAL, 4095, 4095},
                                           DacCase{"Pedestal4096Loads0", KEB_HAL_DAC_PMT_FE_PEDESTAL, 4096, 0},
                                           DacCase{"AnalogRef5000Loads904", KEB_HAL_DAC_ATWD_ANALOG_REF, 5000, 904},
                                           DacCase{"SpeThreshold1023Holds", KEB_HAL_DAC_SINGLE_SPE_THRESH, 1023, 1023},
                                           DacCase{"SpeThreshold2231Loads183", KEB_HAL_DAC_SINGLE_SPE_THRESH, 2231,
                                                   183},
                                           DacCase{"MpeThreshold1024Loads0", KEB_HAL_DAC_MULTIPLE_SPE_THRESH, 1024, 0},
                                           DacCase{"MuxBias1500Loads476", KEB_HAL_DAC_MUX_BIAS, 1500, 476}),
                         ByName{});

// ---- rate counters ----------------------------------------------------

// Period code 1 counts over ten times as long as code 0: with a steady rate
// its count is ten times as large (within the counts' Poisson spread).
TEST_F(Contract, CounterPeriodCode1CountsTenTimesLongerThanCode0)
{
    constexpr ULONG kWait10MsUs = 25'000, kWait100MsUs = 250'000;
    contract::driveSteadySpeRate();
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
    halUSleep(kWait10MsUs);
    const double count10 = hal_FPGA_TEST_get_spe_rate();
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_100MS);
    halUSleep(kWait100MsUs);
    const double count100 = hal_FPGA_TEST_get_spe_rate();
    ASSERT_GT(count10, 0.0);
    EXPECT_NEAR(count10, 780.0, 120.0);  // 78 kHz over 10 ms
    EXPECT_NEAR(count100 / count10, 10.0, 1.5);
}

// ---- link -------------------------------------------------------------

// A receive's three outputs, preset to values no delivery leaves.
struct Inbox {
    int32_t type = 42;
    int32_t length = 77;
    std::vector<char> buffer = std::vector<char>(2 * kMaxMessage, 'x');

    int32_t receive() { return hal_FPGA_TEST_receive(&type, &length, buffer.data()); }
    std::string body() const { return std::string(buffer.data(), static_cast<size_t>(length)); }
    bool bufferUntouched() const
    {
        return std::all_of(buffer.begin(), buffer.end(), [](char ch) { return ch == 'x'; });
    }
};

TEST_F(Contract, ReceiveOnAnEmptyLinkReturnsNothingArrivedWithLengthZero)
{
    Inbox in;
    EXPECT_EQ(in.receive(), kNothingArrived);
    EXPECT_EQ(in.length, 0);
    EXPECT_EQ(in.type, 42);
    EXPECT_TRUE(in.bufferUntouched());
}

// Every message comes in whole, in order, and goes back out unchanged.
TEST_F(Contract, MessagesMakeTheRoundTripWholeAndInOrder)
{
    const std::vector<HostMessage> messages = {
        {5, "ping"},
        {6, ""},
        {7, std::string(kMaxMessage, 'm')},
        {-3, std::string("\0bin\xff", 5)},
    };
    for (const auto &m : messages) ASSERT_TRUE(contract::hostQueue(m.type, m.bytes));
    for (const auto &m : messages) {
        Inbox in;
        ASSERT_EQ(in.receive(), 0);
        EXPECT_EQ(in.type, m.type);
        EXPECT_EQ(in.body(), m.bytes);
        EXPECT_EQ(in.buffer[static_cast<size_t>(in.length)], 'x') << "written beyond the length";
        EXPECT_EQ(hal_FPGA_TEST_send(in.type, in.length, in.buffer.data()), 0);
    }
    for (const auto &m : messages) EXPECT_EQ(contract::hostTake(), m);
    EXPECT_EQ(contract::hostTake(), std::nullopt);
    Inbox in;
    EXPECT_EQ(in.receive(), kNothingArrived);
}

// A message over 4096 bytes is refused and dropped, never cut; the next
// one arrives as sent.
TEST_F(Contract, ReceiveRefusesAMessageOver4096Bytes)
{
    contract::hostQueue(8, std::string(kMaxMessage + 1, 'L'));
    contract::hostQueue(9, "next");
    Inbox in;
    EXPECT_EQ(in.receive(), kTooLong);
    EXPECT_EQ(in.length, 0);
    EXPECT_EQ(in.type, 42);
    EXPECT_TRUE(in.bufferUntouched());
    ASSERT_EQ(in.receive(), 0);
    EXPECT_EQ(in.type, 9);
    EXPECT_EQ(in.body(), "next");
}

TEST_F(Contract, ReceiveWithANullArgumentTakesNothing)
{
    contract::hostQueue(3, "kept");
    Inbox in;
    EXPECT_EQ(hal_FPGA_TEST_receive(nullptr, &in.length, in.buffer.data()), kBadArgs);
    EXPECT_EQ(in.length, 77);
    EXPECT_EQ(hal_FPGA_TEST_receive(&in.type, nullptr, in.buffer.data()), kBadArgs);
    EXPECT_EQ(hal_FPGA_TEST_receive(&in.type, &in.length, nullptr), kBadArgs);
    EXPECT_TRUE(in.bufferUntouched());
    ASSERT_EQ(in.receive(), 0);
    EXPECT_EQ(in.body(), "kept");
}

struct SendCase {
    const char *name;
    int32_t length;
    bool nullBuffer;
    int32_t status;
};

class Send : public Contract, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Send, SendsWhatFitsAndRefusesTheRest)
{
    const SendCase &c = GetParam();
    const std::string body(kMaxMessage + 1, 's');
    EXPECT_EQ(hal_FPGA_TEST_send(11, c.length, c.nullBuffer ? nullptr : body.data()), c.status);
    if (c.status == 0)
        EXPECT_EQ(contract::hostTake(), (HostMessage{11, body.substr(0, static_cast<size_t>(c.length))}));
    else
        EXPECT_EQ(contract::hostTake(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Contract, Send,
                         ::testing::Values(SendCase{"Length4096Sent", 4096, false, 0},
                                           SendCase{"Length0Sent", 0, false, 0},
                                           SendCase{"Length0NullBufferSent", 0, true, 0},
                                           SendCase{"Length4097Refused", 4097, false, kBadArgs},
                                           SendCase{"NegativeLengthRefused", -1, false, kBadArgs},
                                           SendCase{"NullBufferRefused", 3, true, kBadArgs}),
                         ByName{});

// ---- the host end's empty-inbox hook ------------------------------------

TEST_F(Contract, AMessageQueuedByTheEmptyInboxHookIsDeliveredBySameReceive)
{
    int calls = 0;
    contract::onEmptyInbox([&] {
        ++calls;
        contract::hostQueue(4, "late");
    });
    Inbox in;
    ASSERT_EQ(in.receive(), 0);
    EXPECT_EQ(in.body(), "late");
    EXPECT_EQ(calls, 1);
}

// An echo loop that never returns, stopped by a hook that throws once the
// inbox is drained: every message came back, in order, and nothing more.
TEST_F(Contract, AThrowingHookEndsAnEchoLoopWhenTheInboxIsDrained)
{
    struct InboxDrained {};
    int hookCalls = 0;
    contract::onEmptyInbox([&] {
        ++hookCalls;
        throw InboxDrained{};
    });
    const std::vector<HostMessage> messages = {{1, "a"}, {2, ""}, {3, std::string(kMaxMessage, 'z')}};
    for (const auto &m : messages) contract::hostQueue(m.type, m.bytes);

    int32_t type = 0, len = 0;
    std::vector<char> msg(kMaxMessage);
    auto echo = [&] {
        for (;;) {
            hal_FPGA_TEST_receive(&type, &len, msg.data());
            hal_FPGA_TEST_send(type, len, msg.data());
        }
    };
    EXPECT_THROW(echo(), InboxDrained);
    EXPECT_EQ(hookCalls, 1);
    for (const auto &m : messages) EXPECT_EQ(contract::hostTake(), m);
    EXPECT_EQ(contract::hostTake(), std::nullopt);

    // The link still works after the throw.
    contract::onEmptyInbox(nullptr);
    contract::hostQueue(5, "after");
    Inbox in;
    ASSERT_EQ(in.receive(), 0);
    EXPECT_EQ(in.body(), "after");
}

}  // namespace
