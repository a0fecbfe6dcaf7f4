// Throughput and round-trip benchmark of sockrelay against "socat -b 500",
// both relaying a fresh FIFO loopback (what is written comes back), run in
// the same process, round after round, in alternating order. Absolute
// figures drift between runs on shared machines; the ratios are the result.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

// Starts a relay process on a fresh FIFO, connects to it over loopback TCP, and times bytes going
// out and coming back. For one contender, run() makes the FIFO, spawns the process, connects,
// measures throughput and then latency on that same connection, and finally stops the process.
// main() repeats this for both contenders in every round, keeps the figures per contender, and
// prints medians and ratios at the end. The throughput step must read back all it sent and put the
// socket back into blocking mode, because the latency step relies on an empty stream and blocking
// calls. Failures end the whole program through die().
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int rounds = 5;
    int mib = 64;
    int rtt64 = 2000;
    int rtt1000 = 100;
    std::string relay = SOCKRELAY_BIN;
    std::string socat = "socat";
};

// One contender's figures in one round.
struct Figures {
    // main() fills the median row by position, so the order of these fields must match the list of
    // picks there.
    double mb_per_s = 0;
    double med64 = 0, p99_64 = 0;  // microseconds
    double med1000 = 0, p99_1000 = 0;
};

// The values index contender_name, all[] and med[] directly, so the order here and in the name
// table must agree.
enum Contender { RELAY, SOCAT };
const char *const contender_name[] = {"sockrelay", "socat -b 500"};

// Must not return: connect_to() relies on that to end without a return value, and the other
// callers carry on as if the failed check had passed.
[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "sockrelay_bench: %s\n", what.c_str());
    exit(1);
}

// Starts the contender on port, relaying fifo; its messages go to log.
pid_t start(Contender who, const Settings &s, int port, const std::string &fifo, const std::string &log)
{
    std::vector<std::string> argv;
    if (who == RELAY)
        argv = {s.relay, "-p", std::to_string(port), "--lyn-msg-size=500", fifo};
    else
        argv = {s.socat, "-b", "500", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr", "OPEN:" + fifo};
    // These pointers go into the strings of argv, so argv must stay alive and unchanged until the
    // spawn call is done. The closing null pointer marks the end of the list.
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only stderr (descriptor 2) is redirected. O_TRUNC empties the log at each start, so it holds
    // the messages of the latest contender alone.
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    // The "p" variant searches PATH, which is what lets the bare default name "socat" work.
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Connects to the contender, retrying while it starts; TCP_NODELAY on.
int connect_to(int port, pid_t pid)
{
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        // A new socket is made for each attempt, since a socket whose connect failed can't
        // portably be used for another.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int on = 1;
            // Without this, small writes could be held back while earlier data is unacknowledged,
            // and the round trips would time that delay instead of the relay.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        close(fd);
        // A contender that has already exited is noticed at once instead of after the full ten
        // seconds. WNOHANG keeps the check from blocking while it still runs.
        if (waitpid(pid, nullptr, WNOHANG) == pid) die("contender exited before listening");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    die("contender did not listen");
}

// Echoes total bytes through fd, sending and receiving at once, checks
// them, and returns MB/s (10^6 bytes per second) of echoed payload.
double throughput(int fd, size_t total)
{
    // A pattern of period 251, so any offset into it continues the stream.
    std::vector<char> pattern(65536 + 251);
    // Multiplying by 7 keeps the 251 byte values distinct, so a shift of the stream by anything
    // but a multiple of 251 bytes shows up in the comparison. A lost 500-byte block shifts it by
    // 249.
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<char>((i % 251) * 7 + 3);
    auto at = [&](size_t i) { return pattern[i % 251]; };
    // Non-blocking mode lets one thread do both directions: a blocking send could wait forever for
    // room that appears only once the echo is read.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t sent = 0, got = 0;
    std::vector<char> buf(65536);
    auto t0 = Clock::now();
    while (got < total) {
        struct pollfd p = {fd, POLLIN, 0};
        // Once everything is sent, asking for POLLOUT would make poll return at once over and
        // over, so only reading is waited for.
        if (sent < total) p.events |= POLLOUT;
        if (poll(&p, 1, 10000) <= 0) die("throughput: stalled");
        if (p.revents & POLLOUT) {
            size_t n = std::min<size_t>(65536, total - sent);
            // A short send is normal here and just advances sent by what was taken. The next pass
            // picks up the pattern at the new offset.
            ssize_t w = send(fd, pattern.data() + sent % 251, n, MSG_NOSIGNAL);
            if (w > 0) sent += static_cast<size_t>(w);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = recv(fd, buf.data(), buf.size(), 0);
            if (r == 0 || (r < 0 && errno != EAGAIN)) die("throughput: connection ended");
            for (ssize_t i = 0; i < r; i++)
                if (buf[i] != at(got + i)) die("throughput: echo differs");
            got += r > 0 ? static_cast<size_t>(r) : 0;
        }
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // round_trip() expects send to take the whole message and recv to wait, so blocking mode has
    // to come back before latency() runs.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return total / secs / 1e6;
}

// Sends one message of size bytes and waits for its echo; microseconds.
double round_trip(int fd, size_t size, unsigned seed)
{
    std::string msg(size, '\0');
    // The seed changes the content from one trip to the next, so bytes left over from the previous
    // message would not compare equal. Seed 1 starts 1, 14, 27.
    for (size_t i = 0; i < size; i++) msg[i] = static_cast<char>(seed + i * 13);
    std::string back(size, '\0');
    auto t0 = Clock::now();
    if (send(fd, msg.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) die("round trip: send failed");
    size_t got = 0;
    // The echo may arrive in pieces, as the relays work with 500-byte messages, so a 1000-byte
    // reply is gathered until complete. The clock stops before the comparison.
    while (got < size) {
        ssize_t r = recv(fd, back.data() + got, size - got, 0);
        if (r <= 0) die("round trip: connection ended");
        got += static_cast<size_t>(r);
    }
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (back != msg) die("round trip: echo differs");
    return us;
}

// Median and 99th percentile of n round trips of size bytes, after a few
// unmeasured ones.
void latency(int fd, size_t size, int n, double *median, double *p99)
{
    for (int i = 0; i < 5; i++) round_trip(fd, size, static_cast<unsigned>(i));
    std::vector<double> t(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) t[static_cast<size_t>(i)] = round_trip(fd, size, static_cast<unsigned>(i));
    *median = benchsupport::median(t);
    *p99 = benchsupport::p99(t);
}

// One run of one contender on a fresh FIFO.
Figures run(Contender who, const Settings &s, const std::string &dir)
{
    std::string fifo = dir + "/lyn.fifo";
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) die("mkfifo failed");
    int port = benchsupport::freePort();
    if (port < 0) die("no free port");
    pid_t pid = start(who, s, port, fifo, dir + "/contender.log");
    int fd = connect_to(port, pid);
    Figures f;
    // The shift turns MiB into bytes: 64 becomes 67108864, which throughput() reports as 67.1 MB.
    f.mb_per_s = throughput(fd, static_cast<size_t>(s.mib) << 20);
    latency(fd, 64, s.rtt64, &f.med64, &f.p99_64);
    latency(fd, 1000, s.rtt1000, &f.med1000, &f.p99_1000);
    close(fd);
    kill(pid, SIGTERM);
    // Waiting reaps the process and makes sure it is gone before the next contender starts, so the
    // two never compete for the machine.
    waitpid(pid, nullptr, 0);
    unlink(fifo.c_str());
    return f;
}

// Parses "--name=value" numbers and paths; anything else is an error.
Settings parse(int argc, char **argv)
{
    Settings s;
    if (!benchsupport::parseOptions(
            argc, argv, {{"--rounds", &s.rounds}, {"--mib", &s.mib}, {"--rtt64", &s.rtt64}, {"--rtt1000", &s.rtt1000}},
            {{"--relay", &s.relay}, {"--socat", &s.socat}}))
        die("usage: sockrelay_bench [--rounds=N] [--mib=N] [--rtt64=N] [--rtt1000=N] "
            "[--relay=PATH] [--socat=PATH]");
    return s;
}

void print_row(const char *round, const char *who, const Figures &f)
{
    printf("%-7s %-13s %9.1f %10.1f %10.1f %11.1f %11.1f\n", round, who, f.mb_per_s, f.med64, f.p99_64, f.med1000,
           f.p99_1000);
}

}  // namespace

int main(int argc, char **argv)
{
    Settings s = parse(argc, argv);
    // A write to a closed connection then returns an error instead of killing the benchmark.
    // Ignored signals are inherited across spawn, so both contenders start with SIGPIPE ignored
    // too.
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/sockrelay-bench-XXXXXX";
    if (!mkdtemp(tmpl)) die("mkdtemp failed");
    std::string dir = tmpl;

    printf("echo through a FIFO loopback, message size 500, %d MiB per throughput run\n", s.mib);
    printf("%-7s %-13s %9s %10s %10s %11s %11s\n", "round", "relay", "MB/s", "64B med", "64B p99", "1000B med",
           "1000B p99");
    printf("%-7s %-13s %9s %10s %10s %11s %11s\n", "", "", "", "(us)", "(us)", "(us)", "(us)");
    std::vector<Figures> all[2];
    for (int r = 0; r < s.rounds; r++) {
        // Even r runs sockrelay first, odd r socat first, so neither one always gets the position
        // after the other.
        Contender order[2] = {r % 2 ? SOCAT : RELAY, r % 2 ? RELAY : SOCAT};
        for (Contender who : order) {
            Figures f = run(who, s, dir);
            all[who].push_back(f);
            print_row(std::to_string(r + 1).c_str(), contender_name[who], f);
            fflush(stdout);
        }
    }
    Figures med[2];
    for (int who : {RELAY, SOCAT}) {
        // Takes the median of one column over all rounds. Columns are handled separately, so the
        // median row may combine figures from different rounds. With an even number of rounds the
        // upper middle value is used: the third of four.
        auto pick = [&](double Figures::*m) {
            std::vector<double> v;
            for (const Figures &f : all[who]) v.push_back(f.*m);
            return benchsupport::median(v);
        };
        med[who] = {pick(&Figures::mb_per_s), pick(&Figures::med64), pick(&Figures::p99_64), pick(&Figures::med1000),
                    pick(&Figures::p99_1000)};
        print_row("median", contender_name[who], med[who]);
    }
    printf("\nthroughput sockrelay/socat: %.2f (target >= 1.5)\n", med[RELAY].mb_per_s / med[SOCAT].mb_per_s);
    printf("1000-byte median round trip: sockrelay %.3f ms (target < 1 ms), socat %.3f ms\n", med[RELAY].med1000 / 1000,
           med[SOCAT].med1000 / 1000);
    printf("64-byte p99 sockrelay/socat: %.2f (target <= 1)\n", med[RELAY].p99_64 / med[SOCAT].p99_64);
    std::filesystem::remove_all(dir);
    return 0;
}
