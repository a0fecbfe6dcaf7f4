// Process, socket and device helpers for the relay's tests.
#include "relay_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

// Child::start builds the environment of a new process from this list, minus the entries its
// caller replaces.
extern char **environ;

namespace relaytest {

namespace {

// Milliseconds left until deadline, at least 0.
int ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
    // poll takes a negative timeout as "wait forever", so a deadline that has passed must give 0.
    return left > 0 ? static_cast<int>(left) : 0;
}

void nap()
{
    std::this_thread::sleep_for(Ms(5));
}

// Switches a descriptor between blocking and non-blocking.
void set_nonblocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Waits for events on fd until deadline; false on timeout or error.
bool wait_fd(int fd, short events, Clock::time_point deadline)
{
    struct pollfd p = {fd, events, 0};
    for (;;) {
        // The time left is worked out anew on each pass, so a signal that interrupts poll does not
        // lengthen the wait.
        int r = poll(&p, 1, ms_left(deadline));
        // A hang-up or error on fd also counts as ready; the caller's next recv then reports it.
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

}  // namespace

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sockrelay-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp writes the chosen name over the X's, hence the writable, NUL-terminated copy. If it
    // fails, path stays empty and the destructor removes nothing.
    if (mkdtemp(buf.data())) path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The overload with an error code reports a failed removal there, where the plain one would
    // throw out of a destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

Child::~Child()
{
    stop();
}

bool Child::start(const std::string &exe, const std::vector<std::string> &argv, const std::string &out_dir,
                  const std::string &dir, const std::vector<std::string> &env)
{
    static int serial = 0;
    // The test's own pid and a running number keep the output files of several children in one
    // out_dir apart, such as 1234-1.err and 1234-2.err.
    std::string base = out_dir + "/" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    out_path = base + ".out";
    err_path = base + ".err";
    // Start state is reset because one Child may be started again, as start_relay does when it
    // tries another port.
    reaped = false;
    status = 0;

    std::vector<char *> args;
    // The pointers borrow from argv and env, which outlive the exec. Both arrays are built before
    // fork: in a test with threads, allocating in the forked child could block on a heap lock that
    // another thread held.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The extra entries replace inherited ones of the same name.
    std::vector<char *> envp;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        // The name keeps its '=', so that an extra entry "PATH=" does not also displace "PATHX=".
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string &x) { return x.starts_with(name); });
        if (!replaced) envp.push_back(*e);
    }
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    // A true result means only that fork worked. A failure in the child, including a program that
    // cannot be run, shows up later as exit code 127.
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The output files are opened before chdir, so a relative out_dir still refers to the
        // test's directory. _exit leaves the stdio buffers copied from the parent unflushed.
        if (in < 0 || out < 0 || err < 0 || (!dir.empty() && chdir(dir.c_str()) != 0)) _exit(127);
        // The soft limit only, so that the test may raise it again.
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = static_cast<rlim_t>(nofile);
        if (nofile > 0 && setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Once the three standard descriptors are in place, everything above them is closed. A
        // test socket inherited here would otherwise stay open in the child after the test closed
        // its own copy.
        close_range(3, ~0U, 0);
        execve(exe.c_str(), args.data(), envp.data());
        _exit(127);
    }
    return true;
}

bool Child::running()
{
    if (pid <= 0 || reaped) return false;
    // This call also collects the exit status. After that the pid may belong to another process,
    // so reaped keeps later calls from waiting for it or signalling it.
    if (waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    return !reaped;
}

bool Child::wait_exit(Ms limit)
{
    auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline) nap();
    // Asks once more, so an exit during the last nap still counts.
    return !running();
}

int Child::exit_code() const
{
    // -1 covers a process that was killed by a signal as well as one not yet collected, so running
    // or wait_exit has to see the exit first.
    return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Child::out() const
{
    return read_file(out_path);
}

std::string Child::err() const
{
    return read_file(err_path);
}

void Child::stop()
{
    if (!running()) return;
    kill(pid, SIGTERM);
    // SIGTERM gets five seconds. SIGKILL cannot be caught, so the waitpid after it may block.
    if (!wait_exit(Ms(5000))) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        reaped = true;
    }
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // Copies until the end of the stream without asking for the size, which also suits /proc
    // files, whose reported size is 0. A file that cannot be opened reads as an empty string.
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string &path, const std::string &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The data goes out in a single write, and a short one counts as failure. close stands first
    // in the return below so that it runs even then.
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return close(fd) == 0 && ok;
}

int count_of(const std::string &text, const std::string &needle)
{
    int n = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa". The needle must not be empty, or the
    // search would never move on.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
    return n;
}

bool wait_until(const std::function<bool()> &cond, Ms limit)
{
    auto deadline = Clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once, and one that came true
    // during the last nap still counts.
    while (!cond()) {
        if (Clock::now() >= deadline) return false;
        nap();
    }
    return true;
}

bool wait_for_err(Child &c, const std::string &needle, int count, Ms limit)
{
    return wait_until([&] { return count_of(c.err(), needle) >= count; }, limit);
}

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    int port = -1;
    // Port 0 lets the kernel pick a free port, and getsockname tells which. The port is free again
    // once fd closes, so another process can take it first; start_relay tries again in that case.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool port_listening(int port)
{
    // The kernel's tables give the local address in hex with the port last: port 8080 appears as
    // ":1F90". State 0A is a listening socket. Looking here, unlike a trial connect, does not give
    // the relay a client.
    char want[8];
    snprintf(want, sizeof want, ":%04X", port);
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream in(read_file(table));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state;
            f >> sl >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) return true;
        }
    }
    return false;
}

bool wait_sleeping(pid_t pid, Ms limit)
{
    auto deadline = Clock::now() + limit;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    while (Clock::now() < deadline) {
        std::string s = read_file(path);
        size_t close_paren = s.rfind(") ");
        // The process name stands in parentheses and may itself hold spaces or parentheses, so the
        // last ") " is the one before the state letter. S is an interruptible sleep, as in accept
        // or poll.
        if (close_paren != std::string::npos && s[close_paren + 2] == 'S') return true;
        nap();
    }
    return false;
}

long cpu_ms(pid_t pid)
{
    std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = s.rfind(") ");
    if (close_paren == std::string::npos) return -1;
    // After the name: state, then fields 4 to 13, then utime and stime.
    std::istringstream f(s.substr(close_paren + 2));
    std::string skip;
    // Skips eleven fields, 3 to 13, so that the next two are utime and stime. They count clock
    // ticks: at 100 ticks a second, 3 + 2 ticks make 50 ms.
    for (int i = 3; i <= 13; i++) f >> skip;
    long utime = -1, stime = -1;
    f >> utime >> stime;
    if (!f) return -1;
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

bool stays_idle(Relay &r, std::string *why)
{
    // Two readings are compared across the span: processor time shows a relay that spins silently,
    // and the size of its error output shows one that wakes up to print.
    long cpu0 = cpu_ms(r.proc.pid);
    size_t err0 = r.proc.err().size();
    std::this_thread::sleep_for(kIdleSpan);
    long used = cpu_ms(r.proc.pid) - cpu0;
    std::string err = r.proc.err();
    if (cpu0 < 0 || used >= kIdleCpuMs) {
        *why = "the relay used " + std::to_string(used) + " ms of processor time in " +
               std::to_string(kIdleSpan.count()) + " ms";
        return false;
    }
    if (err.size() != err0) {
        *why = "the relay printed while it should wait: " + err.substr(err0, 2000);
        return false;
    }
    return true;
}

namespace {

// Starts the relay on r.port and waits until it listens; false, with the
// reason, when it does not.
bool launch_relay(Relay &r, const std::vector<std::string> &args, const std::string &device, const std::string &out_dir,
                  std::string *why, const std::string &dir, const std::vector<std::string> &env, const std::string &bin)
{
    // The first entry is the name the program sees as its own, whichever binary is run. The device
    // comes after the options.
    std::vector<std::string> argv = {"sockrelay", "-p", std::to_string(r.port)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(device);
    if (!r.proc.start(bin.empty() ? SOCKRELAY_BIN : bin, argv, out_dir, dir, env)) {
        *why = "fork failed";
        return false;
    }
    auto deadline = Clock::now() + kWait;
    while (r.proc.running() && !port_listening(r.port) && Clock::now() < deadline) nap();
    // Both are asked again because the loop also ends on exit or timeout. The port alone would not
    // do, since another process could be the one listening on it.
    if (r.proc.running() && port_listening(r.port)) return true;
    // The relay is stopped before its output is read, so the reason includes its last words.
    r.proc.stop();
    *why = "relay did not start listening: " + r.proc.err();
    return false;
}

}  // namespace

bool start_relay(Relay &r, const std::vector<std::string> &args, const std::string &device, const std::string &out_dir,
                 std::string *why, const std::string &dir, const std::vector<std::string> &env, const std::string &bin)
{
    // Another process may take the port between free_port and the relay's bind. Only that failure
    // is worth a new port; after any other, the reason in why is returned at once.
    for (int attempt = 0; attempt < 5; attempt++) {
        r.port = free_port();
        if (launch_relay(r, args, device, out_dir, why, dir, env, bin)) return true;
        if (r.proc.err().find("Address already in use") == std::string::npos) return false;
    }
    return false;
}

bool start_relay_on_port(Relay &r, const std::vector<std::string> &args, const std::string &device,
                         const std::string &out_dir, std::string *why)
{
    // The caller sets r.port beforehand. A port in use is reported as a failure here, not
    // replaced.
    return launch_relay(r, args, device, out_dir, why, "", {}, "");
}

int connect_client(int port, int rcvbuf)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect because TCP settles its window scaling during the handshake. Zero or less
    // keeps the system's default.
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the test program.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string recv_exact(int fd, size_t n, Ms limit)
{
    auto deadline = Clock::now() + limit;
    std::string got;
    char buf[65536];
    while (got.size() < n && wait_fd(fd, POLLIN, deadline)) {
        // Never asks for more than is still missing, so bytes beyond n stay in the socket for the
        // next call.
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

bool echoes(int fd, const std::string &text)
{
    // The text is sent whole before any of it is read back, so it should be short enough for the
    // buffers on the way.
    return send_all(fd, text) && recv_exact(fd, text.size()) == text;
}

std::string recv_to_eof(int fd, Ms limit)
{
    auto deadline = Clock::now() + limit;
    std::string got;
    char buf[65536];
    // End of stream, an error and the time limit all end the loop alike, and the caller gets
    // whatever came before.
    while (wait_fd(fd, POLLIN, deadline)) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

std::string recv_until_tail(int fd, const std::string &tail, size_t max, Ms limit)
{
    auto deadline = Clock::now() + limit;
    std::string got;
    char buf[65536];
    // The tail is looked for at the end of all that was collected, so it may arrive split over two
    // reads. max is checked only before a read, so the result can pass it by up to 65535 bytes.
    while (got.size() < max && !got.ends_with(tail) && wait_fd(fd, POLLIN, deadline)) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

namespace {

// Sends data and collects what comes back, both at once without blocking,
// until expect bytes came, the stream ended or the time ran out. With
// half_close, the sending side is shut once all is sent.
std::string exchange(int fd, const std::string &data, size_t expect, bool half_close, Ms limit)
{
    auto deadline = Clock::now() + limit;
    set_nonblocking(fd, true);
    std::string got;
    size_t sent = 0;
    bool shut = false;
    char buf[65536];
    while (got.size() < expect && Clock::now() < deadline) {
        // With empty data this shuts the sending side on the first pass.
        if (half_close && !shut && sent == data.size()) shut = shutdown(fd, SHUT_WR) == 0;
        struct pollfd p = {fd, POLLIN, 0};
        // A socket with room is writable all the time, so asking for POLLOUT after everything is
        // sent would make the loop spin.
        if (sent < data.size()) p.events |= POLLOUT;
        // A timeout or a signal leads back to the loop's own test of the deadline.
        if (poll(&p, 1, ms_left(deadline)) <= 0) continue;
        if (p.revents & POLLOUT) {
            size_t chunk = std::min<size_t>(65536, data.size() - sent);
            ssize_t n = send(fd, data.data() + sent, chunk, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // Only end of stream or a real error ends the exchange. EAGAIN and EINTR mean that
            // nothing could be read this time.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
    }
    // send_all relies on a blocking socket: it would take EAGAIN for a failure.
    set_nonblocking(fd, false);
    return got;
}

}  // namespace

std::string echo_stream(int fd, const std::string &data, size_t expect, Ms limit)
{
    return exchange(fd, data, expect, false, limit);
}

std::string send_then_half_close(int fd, const std::string &data, Ms limit)
{
    // No stream reaches SIZE_MAX bytes, so this ends when the peer closes, on an error or at the
    // time limit.
    return exchange(fd, data, SIZE_MAX, true, limit);
}

size_t send_until_stuck(int fd, const std::string &data, Ms idle)
{
    // An upper bound of 256 MiB, so that the call ends even if the peer keeps reading.
    const size_t cap = 256u << 20;
    set_nonblocking(fd, true);
    size_t sent = 0;
    while (sent < cap) {
        // Sends data over and over: with 1 MiB of data and 1.5 MiB sent, the next send starts at
        // 512 KiB. data must not be empty, as its size is the divisor.
        size_t at = sent % data.size();
        ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        // Stuck means that the socket had no room for the whole idle time; a shorter pause only
        // delays the next send.
        if (!wait_fd(fd, POLLOUT, Clock::now() + idle)) break;
    }
    set_nonblocking(fd, false);
    return sent;
}

int local_port(int fd)
{
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

void reset_close(int fd)
{
    // Lingering switched on with a time of zero makes close discard unsent data and send a reset
    // instead of the usual FIN.
    struct linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

std::string random_bytes(size_t n, unsigned seed)
{
    // The standard fixes this generator's output, so a seed gives the same bytes on each run and a
    // failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

std::vector<IoEvent> io_events(const std::string &log)
{
    std::vector<IoEvent> ev;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        int n, fd, used = 0;
        // %n stores how many characters were matched but does not add to sscanf's result.
        // Comparing it with the line length rejects lines with trailing text and a last line still
        // being written. Counts of zero or less are kept, since they mark an end or an error.
        if (sscanf(line.c_str(), "Read %d bytes from FD (%d)%n", &n, &fd, &used) == 2 &&
            used == static_cast<int>(line.size()))
            ev.push_back({false, fd, n});
        else if (sscanf(line.c_str(), "Wrote %d bytes to (%d)%n", &n, &fd, &used) == 2 &&
                 used == static_cast<int>(line.size()))
            ev.push_back({true, fd, n});
    }
    return ev;
}

int device_fd(const std::string &log)
{
    size_t at = log.find("opened device ");
    // No descriptor is negative, so this value matches no event, and each one then counts as the
    // socket's.
    if (at == std::string::npos) return -1000;
    size_t end = log.find('\n', at);
    // Searching backwards from the line's end finds the right " on FD " even if the device path
    // contains one. The 7 below is its length. The first opening in the log is the one used.
    size_t on = log.rfind(" on FD ", end);
    return atoi(log.c_str() + on + 7);
}

bool socket_read_to_its_end(const std::string &log)
{
    int dev = device_fd(log);
    // Only the log up to the first drop is looked at; without a drop, find gives npos and substr
    // keeps it all.
    for (const IoEvent &e : io_events(log.substr(0, log.find("Connection dropped\n"))))
        if (!e.write && e.fd != dev && e.n <= 0) return true;
    return false;
}

Waiting waiting(const std::string &log)
{
    int dev = device_fd(log);
    Waiting w;
    for (const IoEvent &e : io_events(log)) {
        // Failed and empty transfers move no bytes. The rest are summed: socket reads add to down
        // and device writes take from it, while device reads add to up and socket writes take from
        // it. A socket read of 500 and a device write of 200 leave 300 in down. The sums run over
        // the whole log, so bytes carried into a later connection stay counted.
        if (e.n <= 0) continue;
        if (e.fd == dev && e.write)
            w.down -= e.n;
        else if (e.fd == dev)
            w.up += e.n;
        else if (e.write)
            w.up -= e.n;
        else
            w.down += e.n;
    }
    return w;
}

const char *kind_name(DevKind k)
{
    return k == DevKind::Fifo ? "Fifo" : "Sim";
}

Device::~Device()
{
    // The simulator stops first, then whatever mount it left is detached, even if still in use.
    // This body runs before the members are destroyed, so the mount is detached before dir goes. A
    // FIFO device leaves mnt empty.
    sim.stop();
    if (!mnt.empty()) umount2(mnt.c_str(), MNT_DETACH);
}

Device::Made Device::open(DevKind kind, std::string *why, const std::vector<std::string> &sim_args)
{
    if (kind == DevKind::Fifo) {
        path = dir.path + "/lyn.fifo";
        if (mkfifo(path.c_str(), 0600) == 0) return Ok;
        *why = std::string("mkfifo: ") + strerror(errno);
        return Failed;
    }
#ifndef LYNDEV_SIM_BIN
    (void)sim_args;
    *why = "lyndev_sim was not built (libfuse3 was missing at configure time)";
    return Unavailable;
#else
    // Opened only to learn whether this process may use FUSE. Unavailable stands for what the
    // machine or the build lacks, Failed for other errors.
    int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        *why = std::string("the simulated LYN device needs FUSE; /dev/fuse: ") + strerror(errno);
        return Unavailable;
    }
    close(fuse);
    mnt = dir.path + "/mnt";
    mkdir(mnt.c_str(), 0700);
    path = mnt + "/lyn0";
    // Kept so that restart can mount again with the same options.
    sim_args_ = sim_args;
    if (mount_sim(why)) return Ok;
    // Exit code 2 from the simulator is taken as "cannot mount here"; any other ending, or a
    // timeout, is a failure.
    if (!sim.running() && sim.exit_code() == 2) {
        *why = "FUSE mounts are not possible on this machine: " + sim.err();
        return Unavailable;
    }
    return Failed;
#endif
}

bool Device::mount_sim(std::string *why)
{
#ifndef LYNDEV_SIM_BIN
    *why = "lyndev_sim was not built";
    return false;
#else
    std::vector<std::string> argv = {"lyndev_sim"};
    argv.insert(argv.end(), sim_args_.begin(), sim_args_.end());
    argv.push_back(mnt);
    if (!sim.start(LYNDEV_SIM_BIN, argv, dir.path)) {
        *why = "fork failed";
        return false;
    }
    auto deadline = Clock::now() + kWait;
    struct stat st;
    while (sim.running() && Clock::now() < deadline) {
        // Until the mount is up, path names nothing in the empty mount directory, so a regular
        // file there shows that the simulator answers.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
        nap();
    }
    *why = "lyndev_sim did not come up: " + sim.err();
    return false;
#endif
}

bool Device::end_sim(int sig)
{
    // running comes first, so that the signal cannot go to a pid that was already collected.
    if (!sim.running() || kill(sim.pid, sig) != 0) return false;
    return sim.wait_exit();
}

bool Device::restart(std::string *why)
{
    if (sim.running()) {
        *why = "lyndev_sim is still running";
        return false;
    }
    // A killed lyndev_sim leaves its mount behind, dead. Without the right
    // to unmount, fusermount3 takes it away.
    struct stat st;
    // ENOTCONN is how a FUSE mount answers once its server is gone. With a mount that was removed
    // properly, this goes straight on to mount_sim.
    if (::stat(mnt.c_str(), &st) != 0 && errno == ENOTCONN && umount2(mnt.c_str(), MNT_DETACH) != 0) {
        Child fusermount;
        // The mount point is passed as the shell's $0, so special characters in the path are not
        // parsed as shell code. exec puts fusermount3 in the shell's place, and its exit code is
        // the one checked.
        if (!fusermount.start("/bin/sh", {"sh", "-c", "exec fusermount3 -u -z \"$0\"", mnt}, dir.path) ||
            !fusermount.wait_exit() || fusermount.exit_code() != 0) {
            *why = "cannot take the dead mount away: " + fusermount.err();
            return false;
        }
    }
    return mount_sim(why);
}

long Device::stat(const std::string &name) const
{
    std::istringstream in(read_file(mnt + "/stats"));
    std::string key;
    long value;
    // The stats are pairs of a name and a number. An unknown name, or a file that cannot be read,
    // gives -1, which a test can tell from a count of 0.
    while (in >> key >> value)
        if (key == name) return value;
    return -1;
}

bool Device::hold(bool on) const
{
    // The result tells whether the write itself went through, so a test can assert that the switch
    // was accepted.
    return write_file(mnt + "/hold", on ? "1" : "0");
}

bool Device::fail(int err) const
{
    return write_file(mnt + "/fail", std::to_string(err));
}

}  // namespace relaytest
