// Echo through the whole readout chain: client -> sockrelay -> simulated
// LYN device -> virtual module -> echo mode and back. Reports echoed
// messages per second (random sizes, and 64-byte messages), and round-trip
// times one message at a time, per round and as medians over the rounds;
// beside them the same messages through a plain TCP echo server, the
// reference, and the round trips of raw bytes through the relay and the
// device as a loopback, without a module: what the link and the module add.
// Then the suite run by zavrun on the local virtual board and over the link
// (the virtual module running the runner's agent): the link's overhead.
// Needs FUSE (the simulated device); not run by the tests.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "station_key.h"
#include "stream_client.h"

extern char **environ;

namespace {

using keblink::Clock;
using keblink::Frame;

// Encoded bytes the client keeps in flight: well inside the chain's buffers.
constexpr size_t kInFlightBytes = 32 * 1024;
constexpr auto kPatience = std::chrono::seconds(20);

struct Settings {
    int rounds = 3;
    int messages = 2000;
    int small = 5000;
    int rtt = 200;
    int suites = 5;
    std::string lyndev = LYNDEV_SIM_BIN;
    std::string relay = SOCKRELAY_BIN;
    std::string zavrun = ZAVRUN_BIN;
};

struct Figures {
    double random_per_s = 0, random_mb_per_s = 0;  // random sizes, 0 to 4096 bytes
    double random_requests = 0;                    // device requests (reads, writes, polls) per random message
    double small_per_s = 0;                        // 64-byte messages
    double tcp_random_per_s = 0, tcp_random_mb_per_s = 0, tcp_small_per_s = 0;  // through a plain TCP echo
    double med[4] = {}, p99[4] = {};                                            // round trips, microseconds
    double loopMed[4] = {}, loopP99[4] = {};                                    // raw bytes through a loopback device
};

const size_t kRttSizes[4] = {0, 64, 1000, 4096};

// The processes started and not yet stopped, and the mounts made.
std::vector<pid_t> children;
std::vector<std::string> mounts;

// Stops a process started here.
void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
}

// Ends the run with a message, stopping what it started.
[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "chain_bench: %s\n", what.c_str());
    while (!children.empty()) stop(children.back());
    for (const std::string &m : mounts) umount2(m.c_str(), MNT_DETACH);
    exit(1);
}

// Starts argv with its standard error (and, with `quiet`, its standard
// output) going to log.
pid_t spawn(std::vector<std::string> argv, const std::string &log, bool quiet = false)
{
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (quiet) posix_spawn_file_actions_adddup2(&fa, 2, 1);
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    children.push_back(pid);
    return pid;
}

// The simulated device's counter by name, -1 when missing.
long stat(const std::string &mnt, const std::string &name)
{
    std::ifstream in(mnt + "/stats");
    std::string key;
    long value;
    while (in >> key >> value)
        if (key == name) return value;
    return -1;
}

void waitFor(const std::function<bool()> &cond, const std::string &what)
{
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (Clock::now() > deadline) die(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Receives n raw bytes.
std::string receiveRaw(keblink::StreamClient &c, size_t n)
{
    std::string back(n, '\0');
    for (size_t got = 0; got < n;) {
        struct pollfd p = {c.fd(), POLLIN, 0};
        if (poll(&p, 1, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count()) <= 0)
            die("no echo from the loopback");
        ssize_t r = recv(c.fd(), back.data() + got, n - got, 0);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) die("the loopback connection ended");
        got += r > 0 ? static_cast<size_t>(r) : 0;
    }
    return back;
}

// A station key of the benchmark's own, in a file named to the module (it
// inherits the environment through lyndev_sim) and to zavrun.
void useStationKey(const std::string &dir)
{
    std::string path = dir + "/station.key", key = "the chain benchmark's station key";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0 && write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    if (fd >= 0) close(fd);
    if (!written) die("cannot write the station key " + path);
    setenv(keblink::kStationKeyEnv, path.c_str(), 1);
}

// The chain for one round: the device with its module (or a loopback
// device), the relay, and a client, in step with echo mode.
struct Chain {
    std::string dir, mnt;
    pid_t sim = 0, relay = 0;
    keblink::StreamClient client;

    int port = 0;

    // program: the module's ("parrot", "zavagent"), or "" for a loopback.
    Chain(const Settings &s, const std::string &base, const std::string &name, const std::string &program)
    {
        bool module = !program.empty();
        dir = base + "/" + name;
        mnt = dir + "/mnt";
        std::filesystem::create_directories(mnt);
        mounts.push_back(mnt);
        std::vector<std::string> argv = {s.lyndev, mnt};
        if (module) argv.insert(argv.begin() + 1, "--module=" + program);
        if (program == "zavagent") useStationKey(dir);
        sim = spawn(argv, dir + "/lyndev_sim.log");
        waitFor([&] { return stat(mnt, module ? "link" : "writes") == (module ? 1 : 0); },
                "the device or its module did not come up (FUSE?)");
        std::string why;
        for (;;) {
            port = benchsupport::freePort();
            if (port < 0) die("no free port");
            relay = spawn({s.relay, "-p", std::to_string(port), mnt + "/lyn0"}, dir + "/sockrelay.log");
            auto deadline = Clock::now() + std::chrono::seconds(5);
            while (!client.connect("127.0.0.1", port, &why) && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (client.fd() >= 0) break;
            stop(relay);  // the port was taken meanwhile
        }
        if (program == "zavagent") {
            client.close();  // zavrun connects for itself
            return;
        }
        if (module && !keblink::syncEcho(client, Clock::now() + kPatience, &why)) die(why);
        // A loopback hands back the 0 byte the client sent on connecting.
        if (!module) receiveRaw(client, 1);
    }
    ~Chain()
    {
        client.close();
        stop(relay);
        stop(sim);
        umount2(mnt.c_str(), MNT_DETACH);
        mounts.erase(std::remove(mounts.begin(), mounts.end(), mnt), mounts.end());
    }
};

// A plain TCP echo server in a process of its own, on a free port, one
// client at a time: the reference for the chain's figures.
struct TcpEcho {
    pid_t pid = 0;
    int port = 0;

    TcpEcho()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            die("cannot listen for the TCP echo");
        port = ntohs(a.sin_port);
        pid = fork();
        if (pid < 0) die("cannot start the TCP echo");
        if (pid == 0) serve(fd);
        close(fd);
        children.push_back(pid);
    }
    ~TcpEcho() { stop(pid); }

    // Sends back what each client sends until it hangs up.
    [[noreturn]] static void serve(int listener)
    {
        std::vector<char> buf(65536);
        for (;;) {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0) continue;
            for (ssize_t n; (n = read(c, buf.data(), buf.size())) > 0;)
                for (ssize_t at = 0, w = 0; at < n; at += w)
                    if ((w = write(c, buf.data() + at, static_cast<size_t>(n - at))) <= 0) _exit(1);
            close(c);
        }
    }
};

// Echoes the messages pipelined; messages per second.
double perSecond(keblink::StreamClient &c, const std::vector<Frame> &messages)
{
    std::string why;
    auto t0 = Clock::now();
    if (!keblink::echoAll(c, messages, kInFlightBytes, kPatience, &why)) die(why);
    return static_cast<double>(messages.size()) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// n round trips of one message of size bytes at a time: median and 99th
// percentile in microseconds, after a few unmeasured ones.
void latency(keblink::StreamClient &c, size_t size, int n, double *med, double *p99)
{
    std::vector<double> t;
    std::string why;
    for (int i = -5; i < n; i++) {
        Frame m{keblink::kKindMessage, i, std::string(size, static_cast<char>(i))};
        Frame got;
        auto t0 = Clock::now();
        if (!c.send(m, t0 + kPatience, &why) || !c.receive(&got, Clock::now() + kPatience, &why)) die(why);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (!(got == m)) die("an echo differs");
        if (i >= 0) t.push_back(us);
    }
    *med = benchsupport::median(t);
    *p99 = benchsupport::p99(t);
}

// The same for raw bytes through a loopback device.
void rawLatency(keblink::StreamClient &c, size_t size, int n, double *med, double *p99)
{
    std::vector<double> t;
    std::string why;
    for (int i = -5; i < n; i++) {
        std::string m(size, static_cast<char>(i));
        auto t0 = Clock::now();
        if (!c.sendBytes(m, t0 + kPatience, &why)) die(why);
        std::string back = receiveRaw(c, size);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (back != m) die("a loopback echo differs");
        if (i >= 0) t.push_back(us);
    }
    *med = benchsupport::median(t);
    *p99 = benchsupport::p99(t);
}

Figures run(const Settings &s, const std::string &base, int round)
{
    Chain chain(s, base, std::to_string(round), "parrot");
    Figures f;
    std::vector<Frame> random =
        keblink::randomMessages(static_cast<size_t>(s.messages), keblink::kMaxBody, static_cast<uint32_t>(round + 1));
    size_t bytes = 0;
    for (const Frame &m : random) bytes += m.body.size();
    auto requests = [&] { return stat(chain.mnt, "reads") + stat(chain.mnt, "writes") + stat(chain.mnt, "polls"); };
    long before = requests();
    f.random_per_s = perSecond(chain.client, random);
    // A device without the polls counter (an older build) gives no figure.
    f.random_requests = stat(chain.mnt, "polls") < 0
                            ? std::nan("")
                            : static_cast<double>(requests() - before) / static_cast<double>(random.size());
    f.random_mb_per_s = f.random_per_s * static_cast<double>(bytes) / static_cast<double>(random.size()) / 1e6;
    std::vector<Frame> small(static_cast<size_t>(s.small), Frame{keblink::kKindMessage, 1, std::string(64, 's')});
    f.small_per_s = perSecond(chain.client, small);
    {
        TcpEcho echo;
        keblink::StreamClient tcp;
        std::string why;
        if (!tcp.connect("127.0.0.1", echo.port, &why)) die("the TCP echo: " + why);
        f.tcp_random_per_s = perSecond(tcp, random);
        f.tcp_random_mb_per_s = f.random_mb_per_s / f.random_per_s * f.tcp_random_per_s;
        f.tcp_small_per_s = perSecond(tcp, small);
    }
    for (int i = 0; i < 4; i++) latency(chain.client, kRttSizes[i], s.rtt, &f.med[i], &f.p99[i]);
    Chain loop(s, base, std::to_string(round) + "-loopback", "");
    for (int i = 1; i < 4; i++) rawLatency(loop.client, kRttSizes[i], s.rtt, &f.loopMed[i], &f.loopP99[i]);
    return f;
}

// Seconds zavrun takes for `args`, which must pass.
double zavrunSeconds(const Settings &s, const std::vector<std::string> &args, const std::string &log)
{
    std::vector<std::string> argv = {s.zavrun};
    argv.insert(argv.end(), args.begin(), args.end());
    auto t0 = Clock::now();
    pid_t pid = spawn(argv, log, true);
    int status = 0;
    waitpid(pid, &status, 0);
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("zavrun failed; see " + log);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The suite by zavrun, locally and over the link, in alternating order;
// medians of the wall times, each a whole zavrun (start to exit).
void suiteOverhead(const Settings &s, const std::string &base)
{
    Chain chain(s, base, "suite", "zavagent");
    std::string board = "link:127.0.0.1:" + std::to_string(chain.port);
    std::vector<double> local, link;
    for (int i = 0; i < s.suites; i++) {
        local.push_back(zavrunSeconds(s, {"suite", "--seed", "1"}, chain.dir + "/zavrun-local.log"));
        link.push_back(zavrunSeconds(s, {"suite", "--seed", "1", "--board", board}, chain.dir + "/zavrun-link.log"));
    }
    double l = benchsupport::median(local), k = benchsupport::median(link);
    printf("\nzavrun suite --seed 1, median of %d: local %.3f s, over the link %.3f s (%.2f times, %+.3f s)\n",
           s.suites, l, k, k / l, k - l);
}

Settings parse(int argc, char **argv)
{
    Settings s;
    if (!benchsupport::parseOptions(argc, argv,
                                    {{"--rounds", &s.rounds},
                                     {"--messages", &s.messages},
                                     {"--small", &s.small},
                                     {"--rtt", &s.rtt},
                                     {"--suites", &s.suites}},
                                    {{"--lyndev", &s.lyndev}, {"--relay", &s.relay}, {"--zavrun", &s.zavrun}}))
        die("usage: chain_bench [--rounds=N] [--messages=N] [--small=N] [--rtt=N] [--suites=N] [--lyndev=PATH] "
            "[--relay=PATH] [--zavrun=PATH]");
    return s;
}

void printRow(const char *round, const Figures &f)
{
    printf("%-7s %8.0f %6.2f %5.1f %8.0f", round, f.random_per_s, f.random_mb_per_s, f.random_requests, f.small_per_s);
    for (int i = 0; i < 4; i++) printf(" %7.0f/%-7.0f", f.med[i], f.p99[i]);
    printf("\n%-7s %8.0f %6.2f %5s %8.0f   (%s)", "  tcp", f.tcp_random_per_s, f.tcp_random_mb_per_s, "",
           f.tcp_small_per_s, "the same messages through a plain TCP echo server");
    printf("\n%-38s %15s", "  loopback device, raw bytes", "");
    for (int i = 1; i < 4; i++) printf(" %7.0f/%-7.0f", f.loopMed[i], f.loopP99[i]);
    printf("\n");
}

}  // namespace

int main(int argc, char **argv)
{
    Settings s = parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/chain-bench-XXXXXX";
    if (!mkdtemp(tmpl)) die("mkdtemp failed");
    std::string base = tmpl;

    printf("echo mode through sockrelay, the simulated device (message size 500) and the virtual module\n");
    printf("%-7s %8s %6s %5s %8s %15s %15s %15s %15s\n", "round", "random", "", "dev", "64 B", "0 B rtt", "64 B rtt",
           "1000 B rtt", "4096 B rtt");
    printf("%-7s %8s %6s %5s %8s %15s %15s %15s %15s\n", "", "msg/s", "MB/s", "req", "msg/s", "med/p99 us",
           "med/p99 us", "med/p99 us", "med/p99 us");
    std::vector<Figures> all;
    for (int r = 0; r < s.rounds; r++) {
        all.push_back(run(s, base, r));
        printRow(std::to_string(r + 1).c_str(), all.back());
        fflush(stdout);
    }
    Figures med;
    auto pick = [&](auto get) {
        std::vector<double> v;
        for (Figures &f : all) v.push_back(get(f));
        return benchsupport::median(v);
    };
    med.random_per_s = pick([](Figures &f) { return f.random_per_s; });
    med.random_mb_per_s = pick([](Figures &f) { return f.random_mb_per_s; });
    med.random_requests = pick([](Figures &f) { return f.random_requests; });
    med.small_per_s = pick([](Figures &f) { return f.small_per_s; });
    med.tcp_random_per_s = pick([](Figures &f) { return f.tcp_random_per_s; });
    med.tcp_random_mb_per_s = pick([](Figures &f) { return f.tcp_random_mb_per_s; });
    med.tcp_small_per_s = pick([](Figures &f) { return f.tcp_small_per_s; });
    for (int i = 0; i < 4; i++) {
        med.med[i] = pick([i](Figures &f) { return f.med[i]; });
        med.p99[i] = pick([i](Figures &f) { return f.p99[i]; });
        med.loopMed[i] = pick([i](Figures &f) { return f.loopMed[i]; });
        med.loopP99[i] = pick([i](Figures &f) { return f.loopP99[i]; });
    }
    printRow("median", med);
    suiteOverhead(s, base);
    std::filesystem::remove_all(base);
    return 0;
}
