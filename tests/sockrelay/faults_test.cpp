// Faults the relay survives: a client that resets its connection while the
// relay writes to it, and signals that cut accept or the pump's wait short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "relay_harness.h"

using namespace relaytest;

namespace {

// Waits until the relay reports the connection dropped, or dies.
bool dropped_or_died(Child &relay)
{
    return wait_until([&] { return count_of(relay.err(), "Connection dropped\n") > 0 || !relay.running(); });
}

// A client that never reads (its receive buffer is small) fills every
// buffer on the way until down is full and up holds bytes for it, then
// resets. The relay sees the reset although it does not read the socket;
// that connection ends and the next client is served, first with what the
// first one left behind.
TEST(ClientReset, ResetWhileTheRelayWaitsToWriteEndsOnlyThatConnection)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Fifo);
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"--debug=5"}, dev.path, dev.dir.path, &why)) << why;
    int c1 = connect_client(r.port, 4096);
    ASSERT_GE(c1, 0);
    std::string data = random_bytes(1 << 20, 6);
    ASSERT_TRUE(wait_until([&] {
        Waiting w = waiting(r.proc.err());
        if (w.down == 64000 && w.up > 0) return true;
        send_until_stuck(c1, data, Ms(50));
        return false;
    }));
    reset_close(c1);
    ASSERT_TRUE(dropped_or_died(r.proc));
    ASSERT_TRUE(r.proc.running()) << "relay died, wait status " << r.proc.status;
    EXPECT_FALSE(socket_read_to_its_end(r.proc.err())) << "the reset was seen only by reading";

    int c2 = connect_client(r.port);
    ASSERT_GE(c2, 0);
    std::string marker = "marker:" + random_bytes(32, 7);
    ASSERT_TRUE(send_all(c2, marker));
    std::string got = recv_until_tail(c2, marker, 8u << 20);
    EXPECT_TRUE(got.ends_with(marker)) << got.size() << " bytes, no marker at the end";
    close(c2);
    EXPECT_TRUE(r.proc.running());
}

// The SIGPIPE case. The device holds far more for the client than the
// sockets can buffer, and takes nothing (hold), so up stays full and the
// socket is always in the write set. The client fills down, half-closes
// (the socket is not read, down being full, but the hang-up is watched)
// and resets while the relay may be writing to it: a write that meets the
// reset fails with EPIPE, which must end only the connection.
TEST(ClientReset, ResetAfterHalfCloseDoesNotKillTheRelay)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Sim, {"--msg-size=65536", "--queue-size=16777216"});
    {
        int fd = open(dev.path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string msg = random_bytes(65536, 8);
        for (int i = 0; i < 128; i++) ASSERT_EQ(write(fd, msg.data(), msg.size()), 65536);
        close(fd);
    }
    ASSERT_TRUE(dev.hold(true));
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"--debug=5", "--lyn-msg-size=500"}, dev.path, dev.dir.path, &why)) << why;
    int c1 = connect_client(r.port, 4096);
    ASSERT_GE(c1, 0);
    ASSERT_TRUE(send_all(c1, random_bytes(65000, 9)));
    ASSERT_TRUE(wait_until([&] { return waiting(r.proc.err()).down == 64000; }));
    ASSERT_EQ(shutdown(c1, SHUT_WR), 0);
    std::this_thread::sleep_for(Ms(100));  // lets the FIN arrive; not measured
    reset_close(c1);
    ASSERT_TRUE(dropped_or_died(r.proc));
    ASSERT_TRUE(r.proc.running()) << "relay died, wait status " << r.proc.status;
    EXPECT_FALSE(socket_read_to_its_end(r.proc.err())) << "the reset was seen only by reading";

    // The next client is served: the device's bytes flow to it.
    int c2 = connect_client(r.port);
    ASSERT_GE(c2, 0);
    EXPECT_EQ(recv_exact(c2, 64000).size(), 64000u);
    close(c2);
    EXPECT_TRUE(r.proc.running());
}

// Sends SIGUSR1 to the relay three times, each once it is blocked again.
void interrupt_thrice(Child &relay)
{
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(wait_sleeping(relay.pid));
        std::this_thread::sleep_for(Ms(20));
        ASSERT_EQ(kill(relay.pid, SIGUSR1), 0);
    }
}

// With SIGUSR1 caught (no restart), signals land while the relay waits in
// accept and then in the pump's wait. Each wait is taken up again: no
// device is opened for an interrupted accept, and the pump does not act on
// an interrupted wait (a blocking read of the empty device would hang).
TEST(Signals, InterruptedAcceptAndWaitAreRetried)
{
    Device dev;
    OPEN_DEVICE_OR_SKIP(dev, DevKind::Fifo);
    const char *asan = getenv("ASAN_OPTIONS");
    std::vector<std::string> env = {
        std::string("LD_PRELOAD=") + SIGUSR1_PRELOAD,
        // The sanitizer runtime wants to come first; the preload goes first.
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0",
    };
    Relay r;
    std::string why;
    ASSERT_TRUE(start_relay(r, {"-v", "-v"}, dev.path, dev.dir.path, &why, "", env)) << why;
    interrupt_thrice(r.proc);
    ASSERT_TRUE(r.proc.running());
    EXPECT_EQ(count_of(r.proc.err(), "opened device"), 0);

    int c = connect_client(r.port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(send_all(c, "first"));
    ASSERT_EQ(recv_exact(c, 5), "first");
    interrupt_thrice(r.proc);
    ASSERT_TRUE(send_all(c, "second"));
    EXPECT_EQ(recv_exact(c, 6), "second");
    close(c);
    ASSERT_TRUE(wait_for_err(r.proc, "Connection dropped\n"));
    std::string err = r.proc.err();
    EXPECT_EQ(count_of(err, "opened device"), 1);
    EXPECT_EQ(count_of(err, "Connection dropped\n"), 1);
    EXPECT_EQ(count_of(err, "sockrelay:"), 0) << err;
}

}  // namespace
