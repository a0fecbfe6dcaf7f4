// The simulated LYN device: one message per write up to the message size,
// readiness that follows the queue and the hold, blocking reads, options.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "relay_harness.h"

using namespace relaytest;

namespace {

// Reports what select says of fd right now: {readable, writable}.
std::pair<bool, bool> ready(int fd)
{
    fd_set rd, wr;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_SET(fd, &rd);
    FD_SET(fd, &wr);
    struct timeval none = {0, 0};
    if (select(fd + 1, &rd, &wr, nullptr, &none) < 0) return {false, false};
    return {FD_ISSET(fd, &rd) != 0, FD_ISSET(fd, &wr) != 0};
}

// Reads once into a buffer of room bytes; the text read, or "E<errno>".
std::string read_once(int fd, size_t room)
{
    std::string buf(room, '\0');
    ssize_t n = read(fd, buf.data(), room);
    if (n < 0) return "E" + std::to_string(errno);
    return buf.substr(0, static_cast<size_t>(n));
}

// Writes text once; the count written, or -errno.
long write_once(int fd, const std::string &text)
{
    ssize_t n = write(fd, text.data(), text.size());
    return n < 0 ? -errno : n;
}

TEST(LyndevSim, EachWriteIsOneMessageUpToTheMessageSize)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim, {"--msg-size=100"});
    int fd = open(dev.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_once(fd, std::string(60, 'a')), 60);
    EXPECT_EQ(write_once(fd, std::string(40, 'b')), 40);
    EXPECT_EQ(write_once(fd, std::string(101, 'c')), -EMSGSIZE);
    EXPECT_EQ(write_once(fd, std::string(100, 'd')), 100);
    EXPECT_EQ(read_once(fd, 1000), std::string(60, 'a'));
    EXPECT_EQ(read_once(fd, 10), std::string(10, 'b'));
    EXPECT_EQ(read_once(fd, 1000), std::string(30, 'b'));
    EXPECT_EQ(read_once(fd, 1000), std::string(100, 'd'));
    EXPECT_EQ(read_once(fd, 1000), "E" + std::to_string(EAGAIN));
    close(fd);
    EXPECT_EQ(dev.stat("writes"), 3);
    EXPECT_EQ(dev.stat("largest"), 100);
    EXPECT_EQ(dev.stat("refused"), 1);
}

TEST(LyndevSim, SelectFollowsTheQueueAndTheHold)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim, {"--msg-size=100", "--queue-size=250"});
    int fd = open(dev.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ready(fd), std::make_pair(false, true));
    EXPECT_EQ(write_once(fd, std::string(100, 'x')), 100);
    EXPECT_EQ(ready(fd), std::make_pair(true, true));
    EXPECT_EQ(write_once(fd, std::string(100, 'y')), 100);
    EXPECT_EQ(ready(fd), std::make_pair(true, false));  // no room for a full message
    EXPECT_EQ(write_once(fd, std::string(60, 'z')), -EAGAIN);
    EXPECT_EQ(read_once(fd, 100), std::string(100, 'x'));
    EXPECT_EQ(ready(fd), std::make_pair(true, true));
    ASSERT_TRUE(dev.hold(true));
    EXPECT_EQ(ready(fd), std::make_pair(true, false));
    EXPECT_EQ(write_once(fd, "w"), -EAGAIN);
    ASSERT_TRUE(dev.hold(false));
    EXPECT_EQ(ready(fd), std::make_pair(true, true));
    EXPECT_EQ(dev.stat("messages"), 1);
    EXPECT_EQ(dev.stat("polls"), 6);  // each select asked the device once
    close(fd);
}

// The fail setting makes every read and write fail with its errno while
// select shows the device ready, so that a waiter tries and sees the error;
// 0 lets the device work again with its messages kept. Other values are
// refused.
TEST(LyndevSim, FailMakesReadsAndWritesFailUntilCleared)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim);
    int fd = open(dev.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_once(fd, "kept"), 4);
    ASSERT_TRUE(dev.fail(EIO));
    EXPECT_EQ(ready(fd), std::make_pair(true, true));
    EXPECT_EQ(read_once(fd, 100), "E" + std::to_string(EIO));
    EXPECT_EQ(write_once(fd, "lost"), -EIO);
    EXPECT_EQ(dev.stat("failed"), 2);
    for (const char *bad : {"-1", "4096", "io", "5x"}) EXPECT_FALSE(write_file(dev.mnt + "/fail", bad)) << bad;
    EXPECT_EQ(read_file(dev.mnt + "/fail"), std::to_string(EIO) + "\n");
    ASSERT_TRUE(dev.fail(0));
    EXPECT_EQ(ready(fd), std::make_pair(true, true));
    EXPECT_EQ(read_once(fd, 100), "kept");
    EXPECT_EQ(dev.stat("writes"), 1);
    close(fd);
}

// Messages wait in the device across a close and a reopen; a blocking read
// waits until another opener writes one.
TEST(LyndevSim, MessagesOutliveTheOpenerAndBlockingReadsWait)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim);
    int w = open(dev.path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    EXPECT_EQ(write_once(w, "kept"), 4);
    close(w);
    int r = open(dev.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(r, 0);
    EXPECT_EQ(read_once(r, 100), "kept");
    std::string got;
    std::thread reader([&] { got = read_once(r, 100); });
    std::this_thread::sleep_for(Ms(100));  // lets the read block first; not measured
    w = open(dev.path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(write_once(w, "late"), 4);
    reader.join();
    EXPECT_EQ(got, "late");
    close(w);
    close(r);
}

struct BadOptions {
    const char *name;
    std::vector<std::string> args;
    std::string err_start;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const BadOptions &c, std::ostream *os)
{
    *os << c.name;
}

const BadOptions bad_options[] = {
    {"zero_msg_size", {"--msg-size=0", "mnt"}, "lyndev_sim: --msg-size needs a positive number"},
    {"text_msg_size", {"--msg-size=abc", "mnt"}, "lyndev_sim: --msg-size needs a positive number"},
    {"queue_below_message",
     {"--msg-size=100", "--queue-size=10", "mnt"},
     "lyndev_sim: --queue-size must hold at least one message"},
    {"no_directory", {}, "usage: lyndev_sim"},
    {"unknown_option", {"--bogus", "mnt"}, "lyndev_sim: unrecognized option '--bogus'\nusage: lyndev_sim"},
    {"empty_link", {"--link=", "mnt"}, "lyndev_sim: --link needs a socket path\n"},
    {"unknown_module_program",
     {"--module=nope", "mnt"},
     "lyndev_sim: --module: no program 'nope' (known: parrot, zavagent)\n"},
    {"missing_mount_dir", {"mnt"}, "lyndev_sim: mnt: No such file or directory\n"},
    {"mount_on_a_regular_file", {"a_file"}, "lyndev_sim: a_file: not a directory\n"},
    {"link_path_too_long",
     {"--link=/" + std::string(120, 'l'), "mnt"},
     "lyndev_sim: --link: the socket path is too long (at most 107 bytes)\n"},
};

class LyndevSimOptions : public testing::TestWithParam<BadOptions> {};

TEST_P(LyndevSimOptions, BadInputExitsWithStatus1AndSaysWhy)
{
#ifndef LYNDEV_SIM_BIN
    GTEST_SKIP() << "lyndev_sim was not built (libfuse3 was missing at configure time)";
#else
    TempDir tmp;
    ASSERT_TRUE(write_file(tmp.path + "/a_file", "a regular file\n"));
    Child sim;
    std::vector<std::string> argv = {"lyndev_sim"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ASSERT_TRUE(sim.start(LYNDEV_SIM_BIN, argv, tmp.path, tmp.path));
    ASSERT_TRUE(sim.wait_exit());
    EXPECT_EQ(sim.exit_code(), 1);
    EXPECT_TRUE(sim.err().starts_with(GetParam().err_start)) << sim.err();
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, LyndevSimOptions, testing::ValuesIn(bad_options),
                         [](const testing::TestParamInfo<BadOptions> &i) { return i.param.name; });

}  // namespace
