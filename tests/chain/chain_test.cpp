// client -> sockrelay -> simulated device -> virtual module -> echo mode and
// back: thousands of messages checked byte for byte, clients in turn, and
// the faults the chain lives through (a client leaving mid-frame, the module
// restarting, corrupted headers on either side of the device), each said
// clearly, with the chain working again for the next connection. Needs
// FUSE; skipped with the reason without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "chain_harness.h"
#include "packet_support.h"

using namespace chaintest;
using keblink::Frame;
using relaytest::Child;
using relaytest::kWait;

namespace {

// Encoded bytes in flight: well inside the relay's and the device's buffers.
constexpr size_t kInFlight = 32 * 1024;

std::vector<Frame> withEdges(std::vector<Frame> messages)
{
    messages.insert(messages.begin(), {{keblink::kKindMessage, 0, ""},
                                       {keblink::kKindMessage, -1, std::string(keblink::kMaxBody, '\xff')},
                                       {keblink::kKindMessage, 7, std::string(keblink::kMaxBody, '\0')}});
    return messages;
}

// Connects a client in step with echo mode and echoes n random messages.
void echoes(Chain &chain, size_t n, uint32_t seed)
{
    keblink::StreamClient c;
    std::string why;
    ASSERT_TRUE(chain.client(c, &why)) << why << "\n" << chain.dev.sim.err();
    ASSERT_TRUE(keblink::echoAll(c, keblink::randomMessages(n, keblink::kMaxBody, seed), kInFlight, kWait, &why))
        << why << "\n"
        << chain.dev.sim.err() << chain.relay.proc.err();
}

TEST(Chain, ThousandsOfRandomMessagesComeBackByteForByte)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain);
    keblink::StreamClient c;
    std::string why;
    ASSERT_TRUE(chain.client(c, &why)) << why << chain.relay.proc.err() << chain.dev.sim.err();
    std::vector<Frame> messages = withEdges(keblink::randomMessages(2000, keblink::kMaxBody, 11));
    ASSERT_TRUE(keblink::echoAll(c, messages, kInFlight, kWait, &why)) << why;
    long sent = static_cast<long>(messages.size()) + 1;  // and the sync message
    EXPECT_EQ(chain.dev.stat("to_module"), sent);
    EXPECT_EQ(chain.dev.stat("from_module"), sent);
    EXPECT_EQ(chain.dev.stat("dropped_frames"), 0);
    EXPECT_EQ(chain.dev.stat("link_errors"), 0);
    EXPECT_EQ(chain.dev.stat("largest"), 500) << "no device write above its message size";
    EXPECT_EQ(c.skippedBytes(), 0u);
}

TEST(Chain, ClientsInTurnGetTheirOwnEchoes)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain);
    for (uint32_t seed = 1; seed <= 3; seed++) echoes(chain, 100, seed);
}

// A read of the device takes every frame waiting that fits, the last one
// in part when it does not; the next read goes on from there.
TEST(Chain, AReadTakesTheFramesWaitingAsFarAsTheyFit)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain);
    std::vector<std::string> frames;
    for (int i = 0; i < 3; i++)
        frames.push_back(keblink::encodeFrame({keblink::kKindMessage, i, std::string(40 + 10 * i, 'a' + i)}));
    std::string all = frames[0] + frames[1] + frames[2];
    int fd = open(chain.dev.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    ASSERT_TRUE(relaytest::wait_until([&] { return chain.dev.stat("from_module") == 3; }));
    std::string first(frames[0].size() + 3, '\0'), rest(500, '\0');
    ssize_t n1 = read(fd, first.data(), first.size());
    ssize_t n2 = read(fd, rest.data(), rest.size());
    close(fd);
    ASSERT_EQ(n1, static_cast<ssize_t>(first.size()));
    ASSERT_EQ(n2, static_cast<ssize_t>(all.size() - first.size()));
    EXPECT_EQ(first + rest.substr(0, static_cast<size_t>(n2)), all);
}

// Messages written while no module is attached wait in the device and go
// once one attaches.
TEST(Chain, MessagesWaitForAModuleToAttach)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain, {"--link=" + chain.dev.dir.path + "/link"});
    keblink::StreamClient c;
    std::string why;
    ASSERT_TRUE(c.connect("127.0.0.1", chain.relay.port, &why)) << why;
    Frame m{keblink::kKindMessage, 3, "waited"};
    ASSERT_TRUE(c.send(m, relaytest::Clock::now() + kWait, &why));
    ASSERT_TRUE(relaytest::wait_until([&] { return chain.dev.stat("to_module") == 1; }));
    Child module;
    ASSERT_TRUE(startModule(module, chain.dev.dir.path + "/link", chain.dev.dir.path));
    Frame got;
    ASSERT_TRUE(c.receive(&got, relaytest::Clock::now() + kWait, &why)) << why << module.err();
    EXPECT_EQ(got, m);
}

// ---- faults ----

// The bytes the relay has read from its clients, from its debug lines.
long socketBytesRead(const std::string &log)
{
    int dev = relaytest::device_fd(log);
    long n = 0;
    for (const relaytest::IoEvent &e : relaytest::io_events(log))
        if (!e.write && e.fd != dev && e.n > 0) n += e.n;
    return n;
}

// A client that leaves in the middle of a frame: the device drops the piece
// when the relay closes it, and the next client is served as usual.
TEST(ChainFaults, AClientLeavingMidFrameLeavesNothingForTheNext)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain, {"--module"}, {"-v5"});
    {
        keblink::StreamClient a;
        std::string why;
        ASSERT_TRUE(chain.client(a, &why)) << why;
        std::string frame = keblink::encodeFrame({keblink::kKindMessage, 1, std::string(3000, 'h')});
        long before = socketBytesRead(chain.relay.proc.err());
        ASSERT_TRUE(a.sendBytes(frame.substr(0, 1500), relaytest::Clock::now() + kWait, &why));
        // The relay has read all of it and written it to the device.
        ASSERT_TRUE(relaytest::wait_until([&] {
            std::string log = chain.relay.proc.err();
            return socketBytesRead(log) == before + 1500 && relaytest::waiting(log).down == 0;
        }));
    }
    EXPECT_TRUE(relaytest::wait_for_err(
        chain.dev.sim, "lyndev_sim: lyn0 was closed in the middle of a frame; its 1500 bytes are dropped\n"))
        << chain.dev.sim.err();
    echoes(chain, 100, 2);
    EXPECT_EQ(chain.dev.stat("dropped_frames"), 1);
}

// The piece of a frame the relay still holds when its client leaves reaches
// the device in the next connection, before that client's first 0 byte: it
// is dropped there with a notice, which the next client's sync passes over.
TEST(ChainFaults, APieceTheRelayCarriesOverIsDroppedWithANotice)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain, {"--module"}, {"-v5"});
    std::string frame = keblink::encodeFrame({keblink::kKindMessage, 1, std::string(1000, 'p')});
    {
        keblink::StreamClient a;
        std::string why;
        ASSERT_TRUE(a.connect("127.0.0.1", chain.relay.port, &why)) << why;
        ASSERT_TRUE(relaytest::wait_until([&] { return relaytest::waiting(chain.relay.proc.err()).down == 0; }));
        ASSERT_TRUE(relaytest::wait_until([&] { return chain.dev.stat("writes") == 1; }));  // its 0 byte
        ASSERT_TRUE(chain.dev.hold(true));
        ASSERT_TRUE(a.sendBytes(frame.substr(0, 600), relaytest::Clock::now() + kWait, &why));
        ASSERT_TRUE(relaytest::wait_until([&] { return relaytest::waiting(chain.relay.proc.err()).down == 600; }));
    }
    ASSERT_TRUE(relaytest::wait_for_err(chain.relay.proc, "Connection dropped\n"));
    ASSERT_TRUE(chain.dev.hold(false));
    keblink::StreamClient b;
    std::string why;
    size_t dropped = 0;
    ASSERT_TRUE(b.connect("127.0.0.1", chain.relay.port, &why)) << why;
    ASSERT_TRUE(keblink::syncEcho(b, relaytest::Clock::now() + kWait, &why, &dropped)) << why;
    EXPECT_EQ(dropped, 1u) << "the notice";
    EXPECT_EQ(chain.dev.stat("dropped_frames"), 1);
    EXPECT_NE(chain.dev.sim.err().find("lyndev_sim: lyn0: a frame was dropped: its encoding is broken"),
              std::string::npos)
        << chain.dev.sim.err();
    ASSERT_TRUE(keblink::echoAll(b, keblink::randomMessages(50, 4096, 3), kInFlight, kWait, &why)) << why;
}

// A frame with a corrupted head is dropped: the client hears why in a
// notice, and its next messages are echoed as usual.
TEST(ChainFaults, ACorruptedFrameHeadIsRefusedWithANoticeAndTheStreamGoesOn)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain);
    keblink::StreamClient c;
    std::string why;
    ASSERT_TRUE(chain.client(c, &why)) << why;
    std::string frame = keblink::encodeFrame({keblink::kKindMessage, 2, "corrupt me"});
    frame[1] = 'Q';  // the kind
    ASSERT_TRUE(c.sendBytes(frame, relaytest::Clock::now() + kWait, &why));
    Frame got;
    ASSERT_TRUE(c.receive(&got, relaytest::Clock::now() + kWait, &why)) << why;
    EXPECT_EQ(got.kind, keblink::kKindNotice);
    EXPECT_EQ(got.body, "lyn0: a frame was dropped: kind 0x51 is neither a message ('M') nor control ('C')");
    ASSERT_TRUE(keblink::echoAll(c, keblink::randomMessages(50, 4096, 4), kInFlight, kWait, &why)) << why;
    c.close();
    echoes(chain, 50, 5);
}

// The module restarting: the connection in progress ends with the relay
// naming the lost link, lyndev_sim says what happened and starts the module
// again, and the next client is served.
TEST(ChainFaults, TheModuleRestartingEndsTheConnectionAndTheNextIsServed)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain);
    keblink::StreamClient c;
    std::string why;
    ASSERT_TRUE(chain.client(c, &why)) << why;
    std::vector<Frame> messages = keblink::randomMessages(20, 4096, 6);
    for (const Frame &m : messages) ASSERT_TRUE(c.send(m, relaytest::Clock::now() + kWait, &why));
    pid_t pid = static_cast<pid_t>(chain.dev.stat("module_pid"));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    Frame got;
    while (c.receive(&got, relaytest::Clock::now() + kWait, &why)) {
    }
    EXPECT_EQ(why, "the connection ended");
    EXPECT_TRUE(relaytest::wait_for_err(chain.relay.proc, ": Link has been severed; connection ended\n"))
        << chain.relay.proc.err();
    // The module's end may come with bytes it had not read, or before a
    // write: the link is then reset, and the reason says so in brackets.
    EXPECT_TRUE(relaytest::wait_for_err(chain.dev.sim, "lyndev_sim: module link lost: the module closed the link"));
    EXPECT_TRUE(relaytest::wait_for_err(
        chain.dev.sim, "; messages on their way are dropped and lyn0's present openers get ENOLINK\n"));
    EXPECT_TRUE(
        relaytest::wait_for_err(chain.dev.sim, "lyndev_sim: the module (pid " + std::to_string(pid) +
                                                   ") ended: killed by signal 9 (Killed); starting it again in 1 s\n"))
        << chain.dev.sim.err();
    ASSERT_TRUE(waitAttached(chain.dev, 2)) << chain.dev.sim.err();
    EXPECT_NE(chain.dev.stat("module_pid"), pid);
    echoes(chain, 100, 7);
}

struct ModuleBreak {
    const char *name;
    std::string bytes;  // after the set-up
    std::string said;   // lyndev_sim's reason
};

[[maybe_unused]] void PrintTo(const ModuleBreak &c, std::ostream *os)
{
    *os << c.name;
}

using packettest::header;

const ModuleBreak moduleBreaks[] = {
    {"corrupted_header", header(0, 6, 0),
     "link: packet header 0x00006000 from the module: kind 6 is not used on this link"},
    {"lost_packet", header(8, 0, 1) + std::string(8, '\0'),
     "link: packet 1 from the module came where packet 0 was due: a packet was lost or came out of order"},
};

class ChainModuleBreaks : public testing::TestWithParam<ModuleBreak> {};

// A module that breaks the link (the test stands in for it) is dropped with
// the reason; the device's opener then gets ENOLINK, and once a sound
// module attaches the next client is served.
TEST_P(ChainModuleBreaks, IsDroppedWithTheReasonAndASoundModuleServesTheNextClient)
{
    Chain chain;
    std::string link;
    OPEN_CHAIN_OR_SKIP(chain, {"--link=" + (link = chain.dev.dir.path + "/link")});
    {
        LinkEnd mod("the device");
        int fd = connectUnix(link);
        ASSERT_GE(fd, 0);
        mod.start(fd);
        ASSERT_TRUE(mod.pumpUntil([&] { return mod.session.up(); }));
        ASSERT_TRUE(mod.sendRaw(GetParam().bytes));
        EXPECT_TRUE(mod.waitEnded()) << "the device kept the broken link";
    }
    EXPECT_TRUE(relaytest::wait_for_err(chain.dev.sim, "lyndev_sim: module link lost: " + GetParam().said + ";"))
        << chain.dev.sim.err();
    EXPECT_EQ(chain.dev.stat("link_errors"), 1);
    Child module;
    ASSERT_TRUE(startModule(module, link, chain.dev.dir.path));
    ASSERT_TRUE(waitAttached(chain.dev, 2));
    echoes(chain, 100, 8);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainModuleBreaks, testing::ValuesIn(moduleBreaks),
                         [](const testing::TestParamInfo<ModuleBreak> &i) { return i.param.name; });

TEST(ChainFaults, ASecondModuleIsRefusedWhileOneIsAttached)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain, {"--module", "--link=" + chain.dev.dir.path + "/link"});
    LinkEnd second("the device");
    int fd = connectUnix(chain.dev.dir.path + "/link");
    ASSERT_GE(fd, 0);
    second.start(fd);
    EXPECT_TRUE(second.waitEnded());
    EXPECT_TRUE(
        relaytest::wait_for_err(chain.dev.sim, "lyndev_sim: a second module tried to attach while one is; refused\n"));
    echoes(chain, 20, 9);
}

// A module program that cannot start is not started again and again.
// Here keb_module is not beside the copy of lyndev_sim that starts it.
TEST(ChainFaults, AModuleThatCannotStartIsNotRestarted)
{
#ifndef LYNDEV_SIM_BIN
    GTEST_SKIP() << "lyndev_sim was not built (libfuse3 was missing at configure time)";
#else
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "the simulated LYN device needs FUSE";
    relaytest::TempDir dir;
    std::string bin = dir.path + "/lyndev_sim", mnt = dir.path + "/mnt";
    std::filesystem::copy_file(LYNDEV_SIM_BIN, bin);
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    Child sim;
    ASSERT_TRUE(sim.start(bin, {"lyndev_sim", "--module", mnt}, dir.path));
    bool ended = relaytest::wait_for_err(sim, "ended: exited with status 127; not started again\n");
    if (!ended && !sim.running() && sim.exit_code() == 2)
        GTEST_SKIP() << "FUSE mounts are not possible on this machine: " << sim.err();
    EXPECT_TRUE(ended) << sim.err();
    EXPECT_NE(sim.err().find("lyndev_sim: cannot start the module " + dir.path + "/keb_module"), std::string::npos);
    EXPECT_EQ(relaytest::count_of(sim.err(), "lyndev_sim: started the module"), 1);
#endif
}

// A second device on the same link socket is refused; the first goes on.
TEST(ChainFaults, ASecondDeviceOnTheSameLinkIsRefused)
{
    Chain chain;
    std::string link;
    OPEN_CHAIN_OR_SKIP(chain, {"--module", "--link=" + (link = chain.dev.dir.path + "/link")});
    relaytest::Device second;
    std::string why;
    EXPECT_EQ(second.open(relaytest::DevKind::Sim, &why, {"--link=" + link}), relaytest::Device::Failed);
    EXPECT_TRUE(second.sim.wait_exit());
    EXPECT_EQ(second.sim.exit_code(), 1);
    EXPECT_EQ(second.sim.err(), "lyndev_sim: " + link + ": another device listens there\n");
    struct stat st;
    EXPECT_TRUE(::stat(second.path.c_str(), &st) == -1 && errno == ENOENT) << "a mount left behind";
    echoes(chain, 20, 10);
}

// lynecho as a user runs it: the echo of each text, a count of random
// messages checked, and a clear line when the relay is not there.
TEST(Lynecho, PrintsEchoesAndChecksRandomMessages)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain);
    std::string port = "--port=" + std::to_string(chain.relay.port);
    Child texts;
    ASSERT_TRUE(texts.start(LYNECHO_BIN, {"lynecho", port, "hello", "two words"}, chain.dev.dir.path));
    ASSERT_TRUE(texts.wait_exit());
    EXPECT_EQ(texts.exit_code(), 0) << texts.err();
    EXPECT_EQ(texts.out(), "hello\ntwo words\n");
    Child count;
    ASSERT_TRUE(count.start(LYNECHO_BIN, {"lynecho", port, "--count=300", "--seed=5"}, chain.dev.dir.path));
    ASSERT_TRUE(count.wait_exit());
    EXPECT_EQ(count.exit_code(), 0) << count.err();
    EXPECT_TRUE(count.out().starts_with("300 messages, ")) << count.out();
    EXPECT_NE(count.out().find(" came back unchanged in "), std::string::npos) << count.out();
}

TEST(Lynecho, SaysWhyItCannotReachTheRelay)
{
    relaytest::TempDir tmp;
    Child echo;
    int port = relaytest::free_port();
    ASSERT_TRUE(echo.start(LYNECHO_BIN, {"lynecho", "--port=" + std::to_string(port), "hi"}, tmp.path));
    ASSERT_TRUE(echo.wait_exit());
    EXPECT_EQ(echo.exit_code(), 1);
    EXPECT_EQ(echo.err(), "lynecho: localhost:" + std::to_string(port) + ": connect: Connection refused\n");
}

// Stopping the device stops the module it started.
TEST(Chain, StoppingTheDeviceStopsItsModule)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain);
    pid_t pid = static_cast<pid_t>(chain.dev.stat("module_pid"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(chain.dev.end_sim(SIGTERM));
    EXPECT_TRUE(relaytest::wait_until([&] { return kill(pid, 0) != 0; })) << "the module outlived the device";
}

}  // namespace
