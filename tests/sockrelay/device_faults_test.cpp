// Faults the relay lives through without spinning or flooding its output: a
// device that dies, fails or refuses while bytes wait for it, a device that
// fails for a while or hands out nothing, a client that hangs up while the
// device takes nothing, running out of descriptors in accept, and a restart
// on the port just left.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "relay_harness.h"

using namespace relaytest;

namespace {

// Bytes a socket holds that its peer has not yet acknowledged; -1 when
// it cannot tell.
int unsent(int fd)
{
    int n = -1;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// With the device on hold, a client sends all of data, more than down
// holds, and waits until the relay holds 64000 bytes for the device (down
// is full) and every byte has left the client. The first 64000 bytes of
// data are the ones waiting.
bool fill_down(Relay &r, const Device &dev, int client, const std::string &data)
{
    return dev.hold(true) && send_all(client, data) &&
           wait_until([&] { return waiting(r.proc.err()).down == 64000 && unsent(client) == 0; });
}

// The relay's line about a device failure.
std::string device_line(const Device &dev, const std::string &what)
{
    return "sockrelay: device " + dev.path + ": " + what + "\n";
}

// ---- A device that fails for good while bytes wait for it ----

enum class Fault { Killed, Unmounted, IoError, Refuses };

struct FaultCase {
    const char *name;
    Fault fault;
    std::vector<std::string> relay_args;
    std::string said;  // what the relay says of the device
    bool mended;       // whether the device works again for the next client
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kGone = "read of 500 bytes: Transport endpoint is not connected; connection ended";

const FaultCase fault_cases[] = {
    {"daemon_killed", Fault::Killed, {}, kGone, true},
    {"unmounted", Fault::Unmounted, {}, kGone, true},
    {"io_error", Fault::IoError, {}, "read of 500 bytes: Input/output error; connection ended", true},
    {"message_size_above_the_devices",
     Fault::Refuses,
     {"--lyn-msg-size=600"},
     "write of 600 bytes: Message too long (the device's messages are smaller than 600 bytes); connection ended",
     false},
};

// Makes the fault happen to the device.
bool cause(Device &dev, Fault f)
{
    switch (f) {
        case Fault::Killed: return dev.end_sim(SIGKILL);
        case Fault::Unmounted: return dev.end_sim(SIGTERM);
        case Fault::IoError: return dev.fail(EIO);
        case Fault::Refuses: return dev.hold(false);
    }
    return false;
}

// Makes the device work again, on hold no more.
bool mend(Device &dev, Fault f, std::string *why)
{
    if (f == Fault::Killed || f == Fault::Unmounted) return dev.restart(why);
    *why = "cannot mend the device";
    return dev.fail(0) && dev.hold(false);
}

class DeviceFault : public testing::TestWithParam<FaultCase> {};

// With 64000 bytes waiting for the device, the device fails. The relay says
// so once, ends the connection and waits idle for the next client, keeping
// the bytes: a client after the device is mended receives them back. A
// device that still refuses is said again and that client let go too.
TEST_P(DeviceFault, IsSaidOnceAndEndsTheConnectionAndTheRelayWaitsIdle)
{
    const FaultCase &c = GetParam();
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim);
    Relay r;
    std::string why;
    std::vector<std::string> args = c.relay_args;
    args.push_back("--debug=5");
    ASSERT_TRUE(start_relay(r, args, dev.path, dev.dir.path, &why)) << why;
    int c1 = connect_client(r.port);
    ASSERT_GE(c1, 0);
    std::string data = random_bytes(100000, 21);
    ASSERT_TRUE(fill_down(r, dev, c1, data));

    ASSERT_TRUE(cause(dev, c.fault));
    ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n"));
    EXPECT_EQ(recv_to_eof(c1), "");
    close(c1);
    std::string err = r.proc.err();
    EXPECT_EQ(count_of(err, "sockrelay: device "), 1) << err.substr(err.size() - std::min<size_t>(err.size(), 2000));
    EXPECT_EQ(count_of(err, device_line(dev, c.said)), 1);
    ASSERT_TRUE(stays_idle(r, &why)) << why;

    if (c.mended) {
        ASSERT_TRUE(mend(dev, c.fault, &why)) << why;
    }
    int c2 = connect_client(r.port);
    ASSERT_GE(c2, 0);
    if (c.mended) {
        EXPECT_TRUE(recv_exact(c2, 64000) == data.substr(0, 64000)) << "the waiting bytes did not come back";
        EXPECT_TRUE(echoes(c2, "next"));
        close(c2);
    } else {
        ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n", 2));
        EXPECT_EQ(recv_to_eof(c2), "");
        close(c2);
        EXPECT_EQ(count_of(r.proc.err(), device_line(dev, c.said)), 2);
        EXPECT_TRUE(stays_idle(r, &why)) << why;
    }
    EXPECT_TRUE(r.proc.running());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceFault, testing::ValuesIn(fault_cases),
                         [](const testing::TestParamInfo<FaultCase> &i) { return i.param.name; });

// ---- A device that fails for a while, or hands out nothing ----

// The number of debug lines of the device's descriptor with result n.
int device_lines(const std::string &log, bool write, int n)
{
    int fd = device_fd(log), count = 0;
    for (const IoEvent &e : io_events(log))
        if (e.fd == fd && e.write == write && e.n == n) count++;
    return count;
}

// The device answers "busy" to every read and write while a client waits
// for its echo. The relay says each once, tries again less and less often
// (idle, with one debug line per side), and the echo comes once the device
// works again.
TEST(DeviceBusy, IsTriedAgainLessOftenAndTheBytesGoOnWhenItWorks)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim);
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"--debug=5"}, dev.path, dev.dir.path, &why)) << why;
    int c = connect_client(r.port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(echoes(c, "before"));
    auto failing_since = Clock::now();
    ASSERT_TRUE(dev.fail(EBUSY));
    ASSERT_TRUE(send_all(c, "during"));
    ASSERT_TRUE(
        wait_for_err(r.proc, device_line(dev, "write of 6 bytes: Device or resource busy; trying again less often")));
    ASSERT_TRUE(
        wait_for_err(r.proc, device_line(dev, "read of 500 bytes: Device or resource busy; trying again less often")));
    ASSERT_TRUE(stays_idle(r, &why)) << why;
    std::string err = r.proc.err();
    EXPECT_EQ(device_lines(err, true, -1), 1);
    EXPECT_EQ(device_lines(err, false, -1), 1);
    // Each side is tried again after 10, 20, 40 ... ms, then every second.
    long tries = dev.stat("failed");
    long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - failing_since).count();
    EXPECT_GE(tries, 4);
    EXPECT_LE(tries, 2 * (8 + seconds)) << "the device was tried again too often";

    ASSERT_TRUE(dev.fail(0));
    EXPECT_EQ(recv_exact(c, 6), "during");
    close(c);
    ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n"));
    err = r.proc.err();
    EXPECT_EQ(count_of(err, "sockrelay: device "), 2);
    EXPECT_NE(err.find("Wrote -1 bytes to (" + std::to_string(device_fd(err)) + ") repeated "), std::string::npos)
        << "the repeats of the failed write were not counted";
}

// /dev/null as the device: every read hands out nothing. The relay says so
// once and reads it less and less often while the client is connected;
// what the client sends is written as usual.
TEST(DeviceEmpty, ReadsThatHandOutNothingAreTriedLessOften)
{
    TempDir tmp;
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"--debug=5"}, "/dev/null", tmp.path, &why)) << why;
    int c = connect_client(r.port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(send_all(c, "abc"));
    ASSERT_TRUE(wait_for_err(
        r.proc, "sockrelay: device /dev/null: read of 500 bytes: nothing moved; trying again less often\n"));
    ASSERT_TRUE(wait_until([&] { return device_lines(r.proc.err(), true, 3) == 1; }));
    ASSERT_TRUE(stays_idle(r, &why)) << why;
    EXPECT_EQ(device_lines(r.proc.err(), false, 0), 1);
    close(c);
    ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n"));
    EXPECT_NE(r.proc.err().find("Read 0 bytes from FD (" + std::to_string(device_fd(r.proc.err())) + ") repeated "),
              std::string::npos);
}

// ---- A client that hangs up while the device takes nothing ----

// The device is busy (hold) with 64000 bytes waiting for it, so the relay
// does not read the client, whose last bytes wait in the relay's socket;
// the client closes. The relay sees the hang-up without reading, lets the
// client go once the device has taken nothing for a while, and waits idle.
// The bytes in down reach the next client.
TEST(ClientHangUp, WhileDownIsFullAndTheDeviceBusyEndsTheConnection)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim);
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"--debug=5"}, dev.path, dev.dir.path, &why)) << why;
    int c1 = connect_client(r.port);
    ASSERT_GE(c1, 0);
    std::string data = random_bytes(74000, 22);
    ASSERT_TRUE(fill_down(r, dev, c1, data));
    close(c1);
    ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n"));
    std::string err = r.proc.err();
    EXPECT_EQ(count_of(err, "Client hung up; 64000 bytes wait for the device\n"), 1);
    EXPECT_FALSE(socket_read_to_its_end(err)) << "the hang-up was seen only by reading";
    ASSERT_TRUE(stays_idle(r, &why)) << why;

    ASSERT_TRUE(dev.hold(false));
    int c2 = connect_client(r.port);
    ASSERT_GE(c2, 0);
    EXPECT_TRUE(recv_exact(c2, 64000) == data.substr(0, 64000)) << "the waiting bytes did not come back";
    close(c2);
    EXPECT_TRUE(r.proc.running());
}

// ---- The listener ----

// With no descriptor left for a new connection, accept fails. The relay
// says so once and waits, idle, trying again less and less often; once
// descriptors are free again the waiting client is served.
TEST(Accept, OutOfDescriptorsWaitsIdleAndServesOnceThereAreSome)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Fifo);
    Relay r;
    r.proc.nofile = 4;  // standard streams and the listener
    std::string why;
    ASSERT_TRUE(start_relay(r, {}, dev.path, dev.dir.path, &why)) << why;
    int c = connect_client(r.port);
    ASSERT_GE(c, 0);
    const std::string line = "sockrelay: accept: Too many open files; trying again less often\n";
    ASSERT_TRUE(wait_for_err(r.proc, line)) << r.proc.err();
    ASSERT_TRUE(stays_idle(r, &why)) << why;
    struct rlimit more = {64, 64};
    ASSERT_EQ(prlimit(r.proc.pid, RLIMIT_NOFILE, &more, nullptr), 0) << strerror(errno);
    EXPECT_TRUE(echoes(c, "served"));
    close(c);
    EXPECT_EQ(count_of(r.proc.err(), line), 1);
}

// A relay stopped while a client is connected leaves that connection in
// TIME_WAIT on its port; a relay started again at once listens there.
TEST(Listener, ARestartRightAfterAStopBindsTheSamePort)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Fifo);
    Relay first;
    std::string why;
    ASSERT_TRUE(start_relay(first, {}, dev.path, dev.dir.path, &why)) << why;
    int c = connect_client(first.port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(echoes(c, "first"));
    first.proc.stop();
    EXPECT_EQ(recv_to_eof(c), "");
    close(c);

    Relay second;
    second.port = first.port;
    ASSERT_TRUE(start_relay_on_port(second, {}, dev.path, dev.dir.path, &why)) << why;
    c = connect_client(second.port);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(echoes(c, "second"));
    close(c);
}

}  // namespace
