// The chain's test pieces: the test's end of the link, the device, the relay; see chain_harness.h.
#include "chain_harness.h"

#include "station_key.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace chaintest {

using relaytest::Clock;

namespace {

// Never negative, because poll takes a negative timeout as waiting without limit.
int msLeft(Clock::time_point deadline)
{
    auto ms = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// The structure starts zeroed and one byte is left out of the copy, so the path is always
// terminated. A path has to fit in sizeof sun_path - 1 bytes to arrive whole.
sockaddr_un unixAddress(const std::string &path)
{
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

}  // namespace

LinkEnd::~LinkEnd()
{
    if (fd >= 0) close(fd);
}

// Takes over the descriptor, which the destructor closes. Whatever the session queues is sent only
// while pumpUntil runs.
void LinkEnd::start(int connected)
{
    fd = connected;
    session.connect();
}

bool LinkEnd::pumpUntil(const std::function<bool()> &cond, Ms limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        // Tested before the end and the deadline, so a condition met by the last bytes received
        // still counts.
        if (cond()) return true;
        if (ended || Clock::now() >= deadline) return false;
        struct pollfd p = {fd, POLLIN, 0};
        // Asked for only with output waiting. An idle socket is nearly always writable, and poll
        // would then return at once and the loop would spin.
        if (!session.output().empty()) p.events |= POLLOUT;
        // At most 50 ms at a time, so a condition that changes without traffic on this link is
        // still noticed.
        if (poll(&p, 1, std::min(msLeft(deadline), 50)) <= 0) continue;
        if (p.revents & POLLOUT) {
            // MSG_NOSIGNAL keeps a closed peer from killing the test with SIGPIPE. A short send is
            // fine: only the accepted bytes are reported to the session and the rest goes out in a
            // later round.
            ssize_t n = send(fd, session.output().data(), session.output().size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) session.wrote(static_cast<size_t>(n));
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            // Zero bytes means the peer closed. EAGAIN and EINTR only mean trying again; other
            // errors count as the end too.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                ended = true;
            } else if (n > 0 && !session.receive(buf, static_cast<size_t>(n))) {
                ADD_FAILURE() << "the test's end of the link: " << session.error();
                return false;
            }
        }
    }
}

// Bypasses the session, so the bytes go out ahead of any output it still holds. A short send
// counts as failure.
bool LinkEnd::sendRaw(const std::string &bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The bytes read here never reach the session, and its pending output is not sent.
bool LinkEnd::waitEnded(Ms limit)
{
    // Whatever still comes before the end is not looked at.
    auto deadline = Clock::now() + limit;
    char buf[65536];
    while (!ended && Clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, msLeft(deadline)) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ended = true;
    }
    return ended;
}

Listener::~Listener()
{
    if (fd >= 0) close(fd);
    // Closing a Unix socket leaves its file behind, and a later bind to the same path would fail.
    if (!path.empty()) unlink(path.c_str());
}

bool Listener::listen(const std::string &at)
{
    path = at;
    sockaddr_un a = unixAddress(path);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
}

// Returns -1 on a timeout or error; otherwise the caller owns the new descriptor.
int Listener::accept(Ms limit)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// The caller owns the returned descriptor; -1 means no connection.
int connectUnix(const std::string &path)
{
    sockaddr_un a = unixAddress(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

bool startModule(relaytest::Child &module, const std::string &link, const std::string &out_dir,
                 const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"keb_module", "--link=" + link};
    argv.insert(argv.end(), args.begin(), args.end());
    return module.start(KEB_MODULE_BIN, argv, out_dir);
}

// Asking for a higher count lets a caller wait for a new attachment instead of accepting the one
// already there.
bool waitAttached(const relaytest::Device &dev, long links)
{
    return relaytest::wait_until([&] { return dev.stat("link") == 1 && dev.stat("links") >= links; });
}

Zavrun zavrun(const std::vector<std::string> &args, const std::string &dir)
{
    relaytest::Child c;
    std::vector<std::string> argv = {"zavrun"};
    argv.insert(argv.end(), args.begin(), args.end());
    Zavrun z;
    auto start = Clock::now();
    // If the program does not start, or does not end within 60 seconds, the result keeps its
    // initial values.
    if (!c.start(ZAVRUN_BIN, argv, dir, dir) || !c.wait_exit(Ms(60000))) return z;
    z.took = std::chrono::duration_cast<Ms>(Clock::now() - start);
    z.status = c.exit_code();
    z.out = c.out();
    z.err = c.err();
    return z;
}

// The path is built from dir, so dir has to be declared before it. The variable is inherited only
// by processes started after this, so the key must exist before the chain is opened.
StationKey::StationKey(const std::string &bytes) : path(dir.path + "/station.key"), key(bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_TRUE(fd >= 0 && write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size())) << path;
    if (fd >= 0) close(fd);
    setenv(keblink::kStationKeyEnv, path.c_str(), 1);
}

StationKey::~StationKey()
{
    // Removes the variable and does not restore an earlier value, so two of these objects should
    // not overlap.
    unsetenv(keblink::kStationKeyEnv);
}

// The order matters: the relay is given the device's path, so the device comes first, and a
// requested module must be attached before the relay starts.
relaytest::Device::Made Chain::open(std::string *why, const std::vector<std::string> &sim_args,
                                    const std::vector<std::string> &relay_args)
{
    relaytest::Device::Made made = dev.open(relaytest::DevKind::Sim, why, sim_args);
    // Passed on unchanged, so the caller can tell the device's own outcomes apart.
    if (made != relaytest::Device::Ok) return made;
    bool module = std::find(sim_args.begin(), sim_args.end(), "--module") != sim_args.end();
    if (module && !waitAttached(dev)) {
        *why = "the module did not attach: " + dev.sim.err();
        return relaytest::Device::Failed;
    }
    if (!relaytest::start_relay(relay, relay_args, dev.path, dev.dir.path, why)) return relaytest::Device::Failed;
    return relaytest::Device::Ok;
}

// Needs a successful open, which sets the relay's port. The echo's time limit starts only once the
// connection is made.
bool Chain::client(keblink::StreamClient &c, std::string *why)
{
    return c.connect("127.0.0.1", relay.port, why) && keblink::syncEcho(c, Clock::now() + relaytest::kWait, why);
}

}  // namespace chaintest
