// Drives the real sockrelay program over loopback TCP: child processes with
// captured output, free ports, clients, loopback devices (a FIFO or the
// simulated LYN device) and the relay's debug lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace relaytest {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// How long a test waits for something that must happen; generous, so that a
// loaded machine only makes a passing test slower.
constexpr Ms kWait{20000};

// A fresh directory under TMPDIR, removed with its contents at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// A child process whose standard output and error go to files. It is
// stopped (SIGTERM, then SIGKILL) and reaped at the end.
struct Child {
    pid_t pid = -1;
    bool reaped = false;
    long nofile = 0;  // the soft descriptor limit the process starts with; 0 inherits ours
    int status = 0;
    std::string out_path, err_path;

    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Starts exe with argv (argv[0] is the name the program sees) in dir,
    // with extra "NAME=value" entries added to the environment. Output files
    // go to out_dir. Returns false when fork fails.
    bool start(const std::string &exe, const std::vector<std::string> &argv, const std::string &out_dir,
               const std::string &dir = "", const std::vector<std::string> &env = {});
    // True while the process has not exited; reaps it once it has.
    bool running();
    // Waits up to limit for the process to exit; true when it has.
    bool wait_exit(Ms limit = kWait);
    // The exit status once exited normally, else -1.
    int exit_code() const;
    std::string out() const;
    std::string err() const;
    void stop();
};

// Waits until cond holds; false on timeout.
bool wait_until(const std::function<bool()> &cond, Ms limit = kWait);
// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string &path);
// Writes a whole file; false on failure.
bool write_file(const std::string &path, const std::string &data);
// Waits until the child's standard error holds needle count times; false
// on timeout.
bool wait_for_err(Child &c, const std::string &needle, int count = 1, Ms limit = kWait);
// Counts the occurrences of needle in text.
int count_of(const std::string &text, const std::string &needle);

// A TCP port that was free on all local addresses a moment ago.
int free_port();
// True when a socket listens on the port (any address), per /proc/net/tcp.
bool port_listening(int port);
// Waits until the process sleeps in the kernel (blocked in a call).
bool wait_sleeping(pid_t pid, Ms limit = kWait);
// The processor time (user and system) a process has used, in
// milliseconds; -1 when it cannot be read.
long cpu_ms(pid_t pid);

// A relay process on its own port.
struct Relay {
    Child proc;
    int port = 0;
};

// Starts bin as "sockrelay -p <port> args... device" on a free port, in dir
// when given, and waits until it listens. Retries on another port when the
// chosen one was taken meanwhile. Returns false, with the reason, on failure.
bool start_relay(Relay &r, const std::vector<std::string> &args, const std::string &device, const std::string &out_dir,
                 std::string *why, const std::string &dir = "", const std::vector<std::string> &env = {},
                 const std::string &bin = "");
// Starts the relay as start_relay does, but on the port r.port only.
bool start_relay_on_port(Relay &r, const std::vector<std::string> &args, const std::string &device,
                         const std::string &out_dir, std::string *why);

// The processor time a process may use while it waits for an interval of
// kIdleSpan: a relay that spins uses all of it.
constexpr Ms kIdleSpan{1000};
constexpr long kIdleCpuMs = 200;
// Watches the relay for kIdleSpan. It is idle when it stays under
// kIdleCpuMs of processor time and prints nothing meanwhile; why says what
// it did otherwise.
bool stays_idle(Relay &r, std::string *why);

// Opens a client socket (close-on-exec); rcvbuf > 0 sets its receive buffer
// before connecting. Returns -1 when it cannot connect.
int connect_client(int port, int rcvbuf = 0);
// Sends all of data; false on failure.
bool send_all(int fd, const std::string &data);
// Receives exactly n bytes, or fewer at end of stream, error or timeout.
std::string recv_exact(int fd, size_t n, Ms limit = kWait);
// Sends text through an open client and reports whether it came back.
bool echoes(int fd, const std::string &text);
// Receives until end of stream (or timeout).
std::string recv_to_eof(int fd, Ms limit = kWait);
// Receives until what came ends with tail; stops after max bytes or timeout.
std::string recv_until_tail(int fd, const std::string &tail, size_t max, Ms limit = kWait);
// Sends data and collects the echo, both at once without blocking, until
// expect bytes came back, the stream ended or the time ran out.
std::string echo_stream(int fd, const std::string &data, size_t expect, Ms limit = kWait);
// Sends all of data while collecting what comes back, then half-closes and
// keeps collecting until the other end closes (or the time runs out).
std::string send_then_half_close(int fd, const std::string &data, Ms limit = kWait);
// Sends from data without reading until nothing has moved for idle; returns
// the number of bytes sent.
size_t send_until_stuck(int fd, const std::string &data, Ms idle);
// The local port of a connected socket.
int local_port(int fd);
// Resets a connection: close with a zero linger time sends RST.
void reset_close(int fd);

// Deterministic pseudo-random bytes.
std::string random_bytes(size_t n, unsigned seed);

// One read or write line of the relay's debug output.
struct IoEvent {
    bool write;
    int fd;
    int n;
};
std::vector<IoEvent> io_events(const std::string &log);
// The descriptor of the first "opened device" line, or -1000 when none.
int device_fd(const std::string &log);
// Whether the relay's first connection ended on a socket read of 0 or
// less, from its debug lines: when down is full the socket is not read, and
// the client's reset or hang-up must be seen without it.
bool socket_read_to_its_end(const std::string &log);
// Bytes waiting in down and up, from the relay's debug lines.
struct Waiting {
    long down = 0, up = 0;
};
Waiting waiting(const std::string &log);

// Kinds of loopback device the relay can be pointed at.
enum class DevKind { Fifo, Sim };
const char *kind_name(DevKind k);
// Names the kind in test output.
inline void PrintTo(DevKind k, std::ostream *os)
{
    *os << kind_name(k);
}

// A loopback device in a temporary directory: a fresh FIFO, or the
// simulated LYN device mounted by lyndev_sim.
struct Device {
    TempDir dir;
    std::string path;
    Child sim;
    std::string mnt;

    Device() = default;
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    enum Made { Ok, Unavailable, Failed };
    // Makes the device. Unavailable when this machine lacks what the kind
    // needs (the caller skips), Failed when making it went wrong; why says.
    Made open(DevKind kind, std::string *why, const std::vector<std::string> &sim_args = {});
    // The simulated device's counter by name, -1 when missing.
    long stat(const std::string &name) const;
    // Sets the simulated device's hold; false on failure.
    bool hold(bool on) const;
    // Makes every read and write of the simulated device fail with err, or
    // work again with 0; false on failure.
    bool fail(int err) const;
    // Ends the simulated device with sig: SIGTERM unmounts it, SIGKILL
    // leaves a dead mount behind. False when it did not end.
    bool end_sim(int sig);
    // Mounts the simulated device again, as it was first made, once it has
    // ended; a dead mount is taken away first. False, with the reason, on
    // failure.
    bool restart(std::string *why);

private:
    std::vector<std::string> sim_args_;
    bool mount_sim(std::string *why);
};

}  // namespace relaytest

// Makes dev of the given kind, skips the test when the machine cannot have
// it, fails the test when making it went wrong.
#define OPEN_DEVICE_OR_SKIP(dev, kind, ...)                                                   \
    do {                                                                                      \
        std::string why_;                                                                     \
        relaytest::Device::Made made_ = (dev).open((kind), &why_ __VA_OPT__(, ) __VA_ARGS__); \
        if (made_ == relaytest::Device::Unavailable) GTEST_SKIP() << why_;                    \
        ASSERT_EQ(made_, relaytest::Device::Ok) << why_;                                      \
    } while (0)
