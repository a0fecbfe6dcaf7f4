// The chain's test pieces beside tests/sockrelay's harness: the test's own
// end of the readout link (standing in for the device or for the module),
// the simulated device with a module behind it, and the relay in front.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link_session.h"
#include "relay_harness.h"
#include "stream_client.h"

namespace chaintest {

using relaytest::Ms;

// The test's end of a link socket, speaking the link's packets through a
// session of its own.
struct LinkEnd {
    int fd = -1;
    keblink::LinkSession session;
    bool ended = false;  // the other side closed the socket

    explicit LinkEnd(const char *peer) : session(peer, 1 << 20) {}
    ~LinkEnd();
    LinkEnd(const LinkEnd &) = delete;
    LinkEnd &operator=(const LinkEnd &) = delete;

    // Starts the session on a connected socket: sends the set-up.
    void start(int connected);
    // Moves bytes both ways until cond holds, the other side ends or limit
    // passes; whether cond held.
    bool pumpUntil(const std::function<bool()> &cond, Ms limit = relaytest::kWait);
    // Writes raw bytes, beside the session.
    bool sendRaw(const std::string &bytes);
    // Waits until the other side closes the socket.
    bool waitEnded(Ms limit = relaytest::kWait);
};

// A Unix socket that listens at path.
struct Listener {
    int fd = -1;
    std::string path;
    ~Listener();
    bool listen(const std::string &at);
    // Accepts one connection; -1 when none comes within limit.
    int accept(Ms limit = relaytest::kWait);
};

// Connects to a Unix socket; -1 when it cannot.
int connectUnix(const std::string &path);

// Starts keb_module on a link socket with extra arguments.
bool startModule(relaytest::Child &module, const std::string &link, const std::string &out_dir,
                 const std::vector<std::string> &args = {});

// Waits until the simulated device has a module attached and has seen at
// least links attachments in all.
bool waitAttached(const relaytest::Device &dev, long links = 1);

// What zavrun did: its status (-1 when it did not end in time), what it
// printed, and how long it took.
struct Zavrun {
    int status = -1;
    std::string out, err;
    Ms took{0};
};

// Runs zavrun with args in dir.
Zavrun zavrun(const std::vector<std::string> &args, const std::string &dir);

// A station key in a file of the test's own (mode 0600), named by
// ZAV_STATION_KEY_FILE to the processes started while it lives: the
// modules (through lyndev_sim) and zavrun.
struct StationKey {
    relaytest::TempDir dir;
    std::string path;
    std::string key;
    explicit StationKey(const std::string &bytes = "the chain tests' station key");
    ~StationKey();
    StationKey(const StationKey &) = delete;
    StationKey &operator=(const StationKey &) = delete;
};

// The simulated device with its own module in echo mode (lyndev_sim
// --module) and the relay in front of it.
struct Chain {
    relaytest::Device dev;
    relaytest::Relay relay;
    // Makes the chain, extra arguments going to lyndev_sim; Unavailable
    // when this machine cannot mount the device.
    relaytest::Device::Made open(std::string *why, const std::vector<std::string> &sim_args = {"--module"},
                                 const std::vector<std::string> &relay_args = {"-v3"});
    // A client connected through the relay and in step with echo mode.
    bool client(keblink::StreamClient &c, std::string *why);
};

}  // namespace chaintest

// Makes the chain, skips the test when the machine cannot mount the device.
#define OPEN_CHAIN_OR_SKIP(chain, ...)                                                  \
    do {                                                                                \
        std::string why_;                                                               \
        relaytest::Device::Made made_ = (chain).open(&why_ __VA_OPT__(, ) __VA_ARGS__); \
        if (made_ == relaytest::Device::Unavailable) GTEST_SKIP() << why_;              \
        ASSERT_EQ(made_, relaytest::Device::Ok) << why_;                                \
    } while (0)
