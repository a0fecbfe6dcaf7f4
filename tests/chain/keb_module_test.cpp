// The virtual module with the test standing in for the device: echo mode
// over the link, control messages for the module itself, a link that breaks (a corrupted header, a lost packet, a
// message above 4096 bytes, the device gone) is said and connected again
// while the program runs on, a stop is prompt and in good order, and bad
// options are refused. No FUSE is needed.
#include <gtest/gtest.h>

#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "chain_harness.h"
#include "module_control.h"
#include "packet_support.h"
#include "wire.h"

using namespace chaintest;
using keblink::LinkMessage;
using relaytest::Child;
using relaytest::TempDir;

namespace {

// The test as the device, with the module attached to it.
class ModuleLink : public testing::Test {
protected:
    TempDir tmp;
    Listener listener;
    Child module;

    void SetUp() override
    {
        ASSERT_TRUE(listener.listen(tmp.path + "/link"));
        ASSERT_TRUE(startModule(module, listener.path, tmp.path));
    }

    // Takes the module's next connection and sets the link up.
    void attach(LinkEnd &end)
    {
        int fd = listener.accept();
        ASSERT_GE(fd, 0) << "the module did not connect: " << module.err();
        end.start(fd);
        ASSERT_TRUE(end.pumpUntil([&] { return end.session.up(); })) << module.err();
    }

    // Sends the messages and collects as many echoes.
    static std::vector<LinkMessage> echo(LinkEnd &end, const std::vector<LinkMessage> &in)
    {
        for (const LinkMessage &m : in) end.session.send(m.type, m.body);
        std::vector<LinkMessage> got;
        end.pumpUntil([&] {
            while (end.session.hasMessage()) got.push_back(end.session.take());
            return got.size() >= in.size();
        });
        return got;
    }
};

TEST_F(ModuleLink, EchoesEveryMessageOverTheLink)
{
    LinkEnd dev("the module");
    attach(dev);
    std::vector<LinkMessage> in = {{0, ""}, {-7, std::string(4096, '\x5a')}, {12, "twelve"}};
    for (int i = 0; i < 300; i++)
        in.push_back({i, std::string(static_cast<size_t>(i * 13 % 4097), static_cast<char>(i))});
    EXPECT_EQ(echo(dev, in), in);
    EXPECT_EQ(dev.session.pendingBytes(), 0u) << "every packet acknowledged";
}

struct Break {
    const char *name;
    std::string bytes;  // sent after the set-up and one message echoed
    std::string said;   // the module's line
};

[[maybe_unused]] void PrintTo(const Break &c, std::ostream *os)
{
    *os << c.name;
}

using packettest::header;

std::string dataPacket(uint16_t seq, int32_t type, uint32_t len, const std::string &body)
{
    return packettest::packet(keblink::kPacketData, seq, packettest::prefix(type, len) + body);
}

// One message has been echoed, so the device's next packet is 1.
const Break breaks[] = {
    {"corrupted_header", header(20, 7, 1) + std::string(20, 'x'),
     "keb_module: link: packet header 0x00017014 from the device: kind 7 is not used on this link; connecting again\n"},
    {"lost_packet", dataPacket(2, 5, 3, "abc"),
     "keb_module: link: packet 2 from the device came where packet 1 was due: a packet was lost or came out of order; "
     "connecting again\n"},
    {"message_above_4096", dataPacket(1, 5, 4097, std::string(100, 'y')),
     "keb_module: link: packet 1 from the device starts a message of 4097 bytes, more than the largest (4096); "
     "connecting again\n"},
};

class ModuleLinkBreaks : public ModuleLink, public testing::WithParamInterface<Break> {};

// The module says what was wrong, drops the link and connects again; the
// program runs on and echoes what comes on the new link, and nothing of
// the broken one.
TEST_P(ModuleLinkBreaks, IsSaidAndTheModuleConnectsAgain)
{
    {
        LinkEnd dev("the module");
        attach(dev);
        ASSERT_EQ(echo(dev, {{1, "first"}}), (std::vector<LinkMessage>{{1, "first"}}));
        ASSERT_TRUE(dev.sendRaw(GetParam().bytes));
        EXPECT_TRUE(dev.waitEnded()) << "the module kept the broken link";
    }
    EXPECT_TRUE(relaytest::wait_for_err(module, GetParam().said)) << module.err();
    LinkEnd again("the module");
    attach(again);
    std::vector<LinkMessage> in = {{2, "after"}, {3, std::string(4096, 'z')}};
    EXPECT_EQ(echo(again, in), in);
    EXPECT_EQ(relaytest::count_of(module.err(), "link to the device at " + listener.path + " is up"), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleLinkBreaks, testing::ValuesIn(breaks),
                         [](const testing::TestParamInfo<Break> &i) { return i.param.name; });

// Messages on their way when the device goes are not echoed on the next
// link: the echo of the first message there is its own.
TEST_F(ModuleLink, ADeviceThatGoesAwayIsWaitedForAndNothingOfTheOldLinkComesBack)
{
    {
        LinkEnd dev("the module");
        attach(dev);
        for (int i = 0; i < 50; i++) dev.session.send(i, std::string(4000, 'o'));
        dev.pumpUntil([&] { return dev.session.hasMessage(); });
    }
    // With bytes it had not read, the test's end resets the link as it closes.
    EXPECT_TRUE(relaytest::wait_for_err(module, "keb_module: the device closed the link")) << module.err();
    LinkEnd again("the module");
    attach(again);
    EXPECT_EQ(echo(again, {{99, "new"}}), (std::vector<LinkMessage>{{99, "new"}}));
}

// SIGTERM ends the program while it waits for a message: the device hears
// the tear-down, and the module exits with status 0.
TEST_F(ModuleLink, StopsInGoodOrderOnSigterm)
{
    LinkEnd dev("the module");
    attach(dev);
    ASSERT_EQ(echo(dev, {{1, "x"}}), (std::vector<LinkMessage>{{1, "x"}}));
    kill(module.pid, SIGTERM);
    EXPECT_TRUE(dev.pumpUntil([&] { return dev.session.peerClosed(); }));
    EXPECT_TRUE(module.wait_exit());
    EXPECT_EQ(module.exit_code(), 0);
}

// A module started before the device says once that it waits, then
// attaches when the device comes.
TEST(ModuleStart, WaitsForTheDeviceAndSaysSoOnce)
{
    TempDir tmp;
    std::string path = tmp.path + "/link";
    Child module;
    ASSERT_TRUE(startModule(module, path, tmp.path));
    std::string waiting = "keb_module: waiting for the device at " + path + " (No such file or directory)\n";
    ASSERT_TRUE(relaytest::wait_for_err(module, waiting));
    Listener listener;
    ASSERT_TRUE(listener.listen(path));
    LinkEnd dev("the module");
    int fd = listener.accept();
    ASSERT_GE(fd, 0);
    dev.start(fd);
    ASSERT_TRUE(dev.pumpUntil([&] { return dev.session.up(); }));
    EXPECT_EQ(relaytest::count_of(module.err(), waiting), 1);
}

struct BadOptions {
    const char *name;
    std::vector<std::string> args;
    std::string said;
};

[[maybe_unused]] void PrintTo(const BadOptions &c, std::ostream *os)
{
    *os << c.name;
}

const BadOptions badOptions[] = {
    {"no_link", {}, "keb_module: --link is needed\nusage: keb_module"},
    {"unknown_program", {"--link=x", "--program=pirate"}, "keb_module: no program 'pirate'\nusage: keb_module"},
    {"seed_not_a_number", {"--link=x", "--seed=7a"}, "keb_module: --seed needs a number, not '7a'\nusage: keb_module"},
    {"operand", {"--link=x", "extra"}, "keb_module: unexpected operand 'extra'\nusage: keb_module"},
    {"unknown_fault",
     {"--link=x", "--fault=no_such_fault"},
     "keb_module: unknown fault \"no_such_fault\": neither a fault profile nor a member of the fault universe\n"},
    {"bad_fault_parameter",
     {"--link=x", "--fault=fadc.gain=abc"},
     "keb_module: fault \"fadc.gain=abc\": gain must be a number from 0 to 4\n"},
    {"empty_fault", {"--link=x", "--fault="}, "keb_module: --fault: an empty fault name in ''\nusage: keb_module"},
    {"empty_fault_in_list",
     {"--link=x", "--fault=fadc_noisy,,front_end_hum"},
     "keb_module: --fault: an empty fault name in 'fadc_noisy,,front_end_hum'\nusage: keb_module"},
};

class ModuleOptions : public testing::TestWithParam<BadOptions> {};

TEST_P(ModuleOptions, AreRefusedWithStatus1)
{
    TempDir tmp;
    Child module;
    std::vector<std::string> argv = {"keb_module"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ASSERT_TRUE(module.start(KEB_MODULE_BIN, argv, tmp.path, tmp.path));
    ASSERT_TRUE(module.wait_exit());
    EXPECT_EQ(module.exit_code(), 1);
    EXPECT_TRUE(module.err().starts_with(GetParam().said)) << module.err();
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleOptions, testing::ValuesIn(badOptions),
                         [](const testing::TestParamInfo<BadOptions> &i) { return i.param.name; });

}  // namespace

namespace {

// Sends a control request and waits for its reply.
keblink::ControlReply control(LinkEnd &dev, int32_t type, uint32_t id, const std::string &fields)
{
    keblink::WireWriter body;
    body.u32(id);
    dev.session.send(type, body.out + fields, true);
    keblink::ControlReply reply;
    keblink::LinkMessage m;
    EXPECT_TRUE(dev.pumpUntil([&] {
        if (!dev.session.hasMessage()) return false;
        m = dev.session.take();
        return true;
    }));
    EXPECT_TRUE(m.control);
    EXPECT_EQ(m.type, type + keblink::kControlReply);
    std::string why;
    EXPECT_TRUE(keblink::decodeControlReply(m.body, &reply, &why)) << why;
    if (reply.refused) reply.state.board = "refused: " + why;
    EXPECT_EQ(reply.id, id);
    return reply;
}

// Control messages are for the module itself: answered by it, never seen by
// the program; a power-on starts the program again on a fresh board.
TEST_F(ModuleLink, ControlMessagesAreAnsweredByTheModuleNotItsProgram)
{
    LinkEnd dev("the module");
    attach(dev);
    keblink::ControlReply board = control(dev, keblink::kControlBoard, 5, "");
    EXPECT_EQ(board.state.board, "sim");
    EXPECT_EQ(board.state.seed, 1u);
    EXPECT_TRUE(board.state.faults.empty());
    EXPECT_FALSE(board.state.model.empty());

    keblink::ControlReply powered = control(dev, keblink::kControlPower, 6, keblink::encodePowerRequest(9, {}));
    EXPECT_EQ(powered.state.seed, 9u);
    EXPECT_EQ(powered.state.model, board.state.model);
    keblink::ControlReply refused =
        control(dev, keblink::kControlPower, 7, keblink::encodePowerRequest(10, {"no_such_fault"}));
    EXPECT_EQ(refused.state.board,
              "refused: unknown fault \"no_such_fault\": neither a fault profile nor a member of the fault universe");
    EXPECT_EQ(control(dev, keblink::kControlBoard, 8, "").state.seed, 9u) << "the board stays as it was";
    EXPECT_EQ(echo(dev, {{3, "after"}}), (std::vector<LinkMessage>{{3, "after"}})) << "the program runs on";
}

}  // namespace
