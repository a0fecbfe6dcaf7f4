// The relay's pump, driven over loopback TCP against a loopback device: byte
// order and completeness, message-sized device writes, a full down buffer,
// one client after another, and bytes carried over between connections.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "relay_harness.h"

using namespace relaytest;

namespace {

// Sums the bytes read from the client socket (every descriptor but the
// device's) in the relay's debug lines.
long socket_bytes_read(const std::string &log)
{
    int dev = device_fd(log);
    long sum = 0;
    for (const IoEvent &e : io_events(log))
        if (!e.write && e.fd != dev && e.n > 0) sum += e.n;
    return sum;
}

// The sizes of the device writes in the relay's debug lines.
std::vector<int> device_writes(const std::string &log)
{
    int dev = device_fd(log);
    std::vector<int> sizes;
    for (const IoEvent &e : io_events(log))
        if (e.write && e.fd == dev) sizes.push_back(e.n);
    return sizes;
}

std::string accepted_line(int client_port)
{
    return "Accepted incoming connection from 127.0.0.1:" + std::to_string(client_port) + "\n";
}

class Stream : public testing::TestWithParam<DevKind> {};

TEST_P(Stream, MegabytesOfRandomDataComeBackInOrder)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, GetParam());
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {}, dev.path, dev.dir.path, &why)) << why;
    int c = connect_client(r.port);
    ASSERT_GE(c, 0);
    std::string data = random_bytes(4 << 20, 1);
    std::string got = echo_stream(c, data, data.size());
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "echo differs from what was sent";
    close(c);
    if (GetParam() == DevKind::Sim) {
        EXPECT_EQ(dev.stat("refused"), 0);
        EXPECT_EQ(dev.stat("largest"), 500);
    }
}

// A second client waits in the listen queue while the first is served, and
// is served once the first closes.
TEST_P(Stream, ClientCloseEndsTheRelayAndTheNextClientIsServed)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, GetParam());
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"-v", "-v"}, dev.path, dev.dir.path, &why)) << why;
    int c1 = connect_client(r.port);
    ASSERT_GE(c1, 0);
    ASSERT_TRUE(send_all(c1, "one"));
    ASSERT_EQ(recv_exact(c1, 3), "one");
    int c2 = connect_client(r.port);
    ASSERT_GE(c2, 0);
    int port1 = local_port(c1), port2 = local_port(c2);
    ASSERT_TRUE(send_all(c2, "two"));
    ASSERT_TRUE(send_all(c1, "again"));
    ASSERT_EQ(recv_exact(c1, 5), "again");
    EXPECT_EQ(count_of(r.proc.err(), "Accepted incoming"), 1);
    close(c1);
    EXPECT_EQ(recv_exact(c2, 3), "two");
    close(c2);
    ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n", 2));
    std::string err = r.proc.err();
    std::string opened = "opened device " + dev.path + " on FD ";
    size_t first = err.find(accepted_line(port1));
    size_t drop = err.find("Connection dropped\n");
    size_t second = err.find(accepted_line(port2));
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, err.find(opened));
    EXPECT_LT(err.find(opened), drop);
    EXPECT_LT(drop, second);
    EXPECT_EQ(count_of(err, opened), 2);
    EXPECT_TRUE(r.proc.running());
}

INSTANTIATE_TEST_SUITE_P(Devices, Stream, testing::Values(DevKind::Fifo, DevKind::Sim),
                         [](const testing::TestParamInfo<DevKind> &i) { return kind_name(i.param); });

// With the device not taking messages, a client sends 1200 bytes; once the
// device takes them again, they go in writes of 500, 500 and 200.
TEST(Pump, DeviceWritesNeverExceedTheMessageSize)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim);
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"--debug=5"}, dev.path, dev.dir.path, &why)) << why;
    int c = connect_client(r.port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(dev.hold(true));
    std::string data = random_bytes(1200, 2);
    ASSERT_TRUE(send_all(c, data));
    ASSERT_TRUE(wait_until([&] { return socket_bytes_read(r.proc.err()) == 1200; }));
    ASSERT_TRUE(dev.hold(false));
    EXPECT_EQ(recv_exact(c, data.size()), data);
    close(c);
    EXPECT_EQ(device_writes(r.proc.err()), (std::vector<int>{500, 500, 200}));
    EXPECT_EQ(dev.stat("writes"), 3);
    EXPECT_EQ(dev.stat("largest"), 500);
    EXPECT_EQ(dev.stat("refused"), 0);
}

// With the device not taking messages, the relay reads 64000 bytes into
// down and then leaves the socket alone until a device write makes room.
TEST(Pump, SocketIsNotReadWhileDownIsFull)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim);
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"--debug=5"}, dev.path, dev.dir.path, &why)) << why;
    int c = connect_client(r.port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(dev.hold(true));
    std::string data = random_bytes(100000, 3);
    bool sent = false;
    std::thread sender([&] { sent = send_all(c, data); });
    bool full = wait_until([&] { return socket_bytes_read(r.proc.err()) >= 64000; });
    // Time for a relay that wrongly reads on to do so; nothing is measured.
    std::this_thread::sleep_for(Ms(300));
    long while_full = socket_bytes_read(r.proc.err());
    bool released = dev.hold(false);
    std::string got = recv_exact(c, data.size());
    sender.join();
    ASSERT_TRUE(full);
    ASSERT_TRUE(released);
    EXPECT_TRUE(sent);
    EXPECT_EQ(while_full, 64000);
    EXPECT_TRUE(got == data) << "echo differs, " << got.size() << " bytes came back";
    close(c);

    // In the debug lines, the read that filled down is followed by a device
    // write before the socket is read again.
    std::string log = r.proc.err();
    int devfd = device_fd(log);
    long total = 0;
    bool full_seen = false;
    for (const IoEvent &e : io_events(log)) {
        if (e.fd == devfd && e.write && e.n > 0) {
            full_seen = false;
        } else if (e.fd != devfd && !e.write) {
            EXPECT_FALSE(full_seen) << "socket read with down full";
            total += e.n > 0 ? e.n : 0;
            full_seen = total == 64000;
        }
        EXPECT_LE(e.n, 500);
    }
}

// Bytes that a client sent but the device had not yet taken when the
// client left are delivered to the next client.
TEST(Pump, BytesWaitingInDownWhenAClientLeavesGoToTheNextClient)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim);
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"--debug=5"}, dev.path, dev.dir.path, &why)) << why;
    int c1 = connect_client(r.port);
    ASSERT_GE(c1, 0);
    ASSERT_TRUE(dev.hold(true));
    std::string data = random_bytes(10000, 4);
    ASSERT_TRUE(send_all(c1, data));
    ASSERT_EQ(shutdown(c1, SHUT_WR), 0);
    ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n"));
    EXPECT_EQ(socket_bytes_read(r.proc.err()), 10000);
    EXPECT_EQ(recv_to_eof(c1), "");
    close(c1);
    ASSERT_TRUE(dev.hold(false));
    int c2 = connect_client(r.port);
    ASSERT_GE(c2, 0);
    EXPECT_EQ(recv_exact(c2, data.size()), data);
    close(c2);
}

// A client that sends, closes its sending side and reads until the relay
// drops it ends the connection even with bytes still on their way back;
// those bytes reach the next client, so nothing is lost or repeated.
TEST(Pump, ClientLeavingEarlyLosesNothingAcrossConnections)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim);
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"-v", "-v"}, dev.path, dev.dir.path, &why)) << why;
    int c1 = connect_client(r.port);
    ASSERT_GE(c1, 0);
    std::string data = random_bytes(300000, 5);
    std::string first = send_then_half_close(c1, data);
    close(c1);
    ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n"));
    ASSERT_LE(first.size(), data.size());
    int c2 = connect_client(r.port);
    ASSERT_GE(c2, 0);
    std::string rest = recv_exact(c2, data.size() - first.size());
    close(c2);
    EXPECT_TRUE(first + rest == data) << first.size() << " bytes to the first client, " << rest.size()
                                      << " to the second";
}

}  // namespace
