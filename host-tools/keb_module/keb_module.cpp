// keb_module: the virtual module. It runs a module program (echo mode,
// parrot, or the runner's agent, zavagent) on the virtual board and
// attaches the board's communications link to the simulated LYN device
// (lyndev_sim --link) over a Unix socket, as link packets
// (host-tools/keblink/link_session.h).
//
// Control messages on the link are for the module itself and never reach
// the program (keblink/module_control.h): a power-on afresh with a seed and
// fault profiles, which restarts the program on the new board as a module
// that resets boots it again, and a question for the board's state.
//
// The program receives and sends through the HAL as on the module. When its
// receive finds the board's inbox empty, the board asks this host end (the
// empty-inbox hook): it sends on what the program sent since its last
// receive, then waits on the link until a message has come and hands it to
// the board, so that the receive blocks until a message arrives, as on the
// module. The waits are short and repeated, so that SIGTERM or SIGINT stop
// the program at once. A lost link (the device gone, a protocol error) drops
// what was on its way and is connected again; the program runs on.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "hal_sim/board_control.h"
#include "link_session.h"
#include "module_control.h"
#include "module_programs.h"
#include "parrot.h"
#include "zavagent.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Longest single wait on the link, so that a stop request is seen soon.
constexpr int kWaitMs = 100;
// Pauses between attempts to reach the device, doubling.
constexpr int kConnectFirstPauseMs = 20;
constexpr int kConnectLongestPauseMs = 1000;
// Messages received and not yet given to the program, and messages the
// program sent that the device has not yet acknowledged, each up to this
// many bytes before the module stops taking more: the device then stops
// sending, and nothing grows without bound when the client stops reading.
constexpr size_t kHoldBytes = 64 * 1024;
constexpr size_t kSendLimitBytes = 64 * 1024;

const char *progname = "keb_module";

// The loops of the programs the virtual module can run, in the order of
// their names in keblink::kModulePrograms.
using ProgramLoop = void (*)(void);
const ProgramLoop programLoops[] = {parrotLoop, zavAgentLoop};
static_assert(std::size(programLoops) == std::size(keblink::kModulePrograms));

struct Options {
    std::string link;
    int program = 0;  // index in keblink::kModulePrograms
    uint64_t seed = halsim::kDefaultSeed;
    std::vector<std::string> faults;
};

// The link to the device and its state.
struct Link {
    std::string path;
    int fd = -1;
    keblink::LinkSession session{"the device", kHoldBytes};
    Clock::time_point retryAt{};
    int pauseMs = 0;
    std::string waitSaid;  // the last reason for waiting said, to say it once
};
Link theLink;

volatile sig_atomic_t stopRequested = 0;

// Thrown from the empty-inbox hook to end the program's loop.
struct Stopped {};
// Thrown from the empty-inbox hook to power the board on afresh.
struct PowerOn {
    keblink::ControlRequest request;
};

// The board's identification texts, read once at each power-on (reading the
// flasher's powers it for the read) as the host runner reads them.
keblink::BoardState board;

void onStopSignal(int)
{
    stopRequested = 1;
}

void showUsage(FILE *f)
{
    fputs(
        "usage: keb_module --link=<socket> [ options ]\n"
        "  Runs a module program on the virtual board, its link attached to the\n"
        "  simulated LYN device listening at <socket> (lyndev_sim --link).\n"
        "  --program=<name>        the module's program: parrot (echo mode, default) or\n"
        "                          zavagent (the runner's agent)\n"
        "  --seed=<int>            the board's seed (default 1)\n"
        "  --fault=<name>[,...]    power the board on with these faults (zavrun faults)\n"
        "  --help                  print this help\n",
        f);
}

[[noreturn]] void usageError(const std::string &why)
{
    fprintf(stderr, "%s: %s\n", progname, why.c_str());
    showUsage(stderr);
    exit(1);
}

Options parseOptions(int argc, char **argv)
{
    static const struct option longopts[] = {
        {"link", required_argument, nullptr, 'l'}, {"program", required_argument, nullptr, 'p'},
        {"seed", required_argument, nullptr, 's'}, {"fault", required_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0},
    };
    Options o;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "h", longopts, nullptr)) != -1) {
        if (c == 'l') {
            o.link = optarg;
        } else if (c == 'p') {
            o.program = keblink::moduleProgramIndex(optarg);
            if (o.program < 0) usageError(std::string("no program '") + optarg + "'");
        } else if (c == 's') {
            char *end = nullptr;
            errno = 0;
            unsigned long long v = strtoull(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || optarg[0] == '-')
                usageError(std::string("--seed needs a number, not '") + optarg + "'");
            o.seed = v;
        } else if (c == 'f') {
            std::string list = optarg;
            for (size_t at = 0; at <= list.size();) {
                size_t comma = std::min(list.find(',', at), list.size());
                if (comma == at) usageError("--fault: an empty fault name in '" + list + "'");
                o.faults.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else if (c == 'h') {
            showUsage(stdout);
            exit(0);
        } else {
            usageError(optopt ? std::string("bad option -") + static_cast<char>(optopt)
                              : std::string("bad option ") + argv[optind - 1]);
        }
    }
    if (optind != argc) usageError(std::string("unexpected operand '") + argv[optind] + "'");
    if (o.link.empty()) usageError("--link is needed");
    if (o.link.size() >= sizeof(sockaddr_un{}.sun_path)) usageError("the socket path is too long");
    return o;
}

// Says why the link's socket failed: a device that has gone (its end
// closed with bytes unread, or before a write) is said as such.
std::string transportFailure(const char *op, int err)
{
    if (err == ECONNRESET || err == EPIPE) return std::string("the device closed the link (") + strerror(err) + ")";
    return std::string(op) + " the device: " + strerror(err);
}

// Drops the link: what was on its way is lost; the device is tried again
// at once.
void lose(const std::string &why)
{
    fprintf(stderr, "%s: %s; connecting again\n", progname, why.c_str());
    close(theLink.fd);
    theLink.fd = -1;
    theLink.session.clear();
    theLink.pauseMs = 0;
    theLink.retryAt = Clock::now();
    theLink.waitSaid.clear();
}

// Tries to reach the device once its pause is over; otherwise waits a
// little. A reason to wait is said once.
void connectOrWait()
{
    Clock::time_point now = Clock::now();
    if (now < theLink.retryAt) {
        auto ms = std::chrono::duration_cast<Ms>(theLink.retryAt - now).count();
        poll(nullptr, 0, static_cast<int>(std::min<long long>(ms + 1, kWaitMs)));
        return;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, theLink.path.c_str(), theLink.path.size() + 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        theLink.fd = fd;
        theLink.session.connect();
        theLink.waitSaid.clear();
        fprintf(stderr, "%s: link to the device at %s is up\n", progname, theLink.path.c_str());
        return;
    }
    std::string why = strerror(errno);
    if (fd >= 0) close(fd);
    if (why != theLink.waitSaid) {
        fprintf(stderr, "%s: waiting for the device at %s (%s)\n", progname, theLink.path.c_str(), why.c_str());
        theLink.waitSaid = why;
    }
    theLink.pauseMs =
        theLink.pauseMs == 0 ? kConnectFirstPauseMs : std::min(2 * theLink.pauseMs, kConnectLongestPauseMs);
    theLink.retryAt = now + Ms(theLink.pauseMs);
}

// Writes what the session has for the device, as far as the socket takes it.
bool flush()
{
    const std::string &out = theLink.session.output();
    while (!out.empty()) {
        ssize_t n = send(theLink.fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            theLink.session.wrote(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        lose(transportFailure("writing to", errno));
        return false;
    }
    return true;
}

// Waits up to kWaitMs for the device, then reads what came and writes what
// is due.
void service()
{
    struct pollfd p = {theLink.fd, POLLIN, 0};
    if (!theLink.session.output().empty()) p.events |= POLLOUT;
    if (poll(&p, 1, kWaitMs) <= 0) return;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        ssize_t n = recv(theLink.fd, buf, sizeof buf, 0);
        if (n == 0) return lose("the device closed the link");
        if (n < 0 && errno != EAGAIN && errno != EINTR) return lose(transportFailure("reading from", errno));
        if (n > 0 && !theLink.session.receive(buf, static_cast<size_t>(n)))
            return lose("link: " + theLink.session.error());
        if (theLink.session.peerClosed()) return lose("the device ended the link");
    }
    flush();
}

// The board now powered, as a control reply gives it.
keblink::BoardState boardState()
{
    keblink::BoardState state = board;
    state.seed = halsim::seed();
    state.faults = halsim::activeFaults();
    state.boardSeconds = halsim::boardTimeSeconds();
    return state;
}

void sendControlReply(int32_t type, uint32_t id, const keblink::BoardState &state, const std::string &why = {})
{
    if (theLink.fd < 0) return;
    theLink.session.send(type + keblink::kControlReply, keblink::encodeControlReply(id, state, why), true);
    flush();
}

// Answers a control message from the device: the board's state at once; a
// power-on by leaving the program's loop (see main).
void control(const keblink::LinkMessage &m)
{
    keblink::ControlRequest request;
    std::string why;
    if (!keblink::decodeControlRequest(m.type, m.body, &request, &why))
        return sendControlReply(m.type, request.id, {}, why);
    if (m.type == keblink::kControlPower) throw PowerOn{request};
    sendControlReply(m.type, request.id, boardState());
}

// The board's receive found its inbox empty: sends on what the program
// sent, then waits until a message has come and queues it for the board.
void onEmptyInbox()
{
    int32_t type = 0;
    std::string body;
    while (halsim::linkTakeSent(&type, &body))
        if (theLink.fd >= 0) theLink.session.send(type, std::move(body));
    for (;;) {
        if (stopRequested) throw Stopped{};
        if (theLink.fd < 0) {
            connectOrWait();
            continue;
        }
        if (theLink.session.up() && theLink.session.hasMessage() && theLink.session.pendingBytes() <= kSendLimitBytes) {
            keblink::LinkMessage m = theLink.session.take();
            if (m.control) {
                control(m);
                continue;
            }
            // The session never holds a message above the receive's 4096
            // bytes, and the inbox is empty while this runs: it is queued.
            halsim::linkInject(m.type, m.body);
            flush();
            return;
        }
        service();
    }
}

// Ends the link in good order: the device hears the tear-down.
void closeLink()
{
    if (theLink.fd < 0) return;
    theLink.session.close();
    int flags = fcntl(theLink.fd, F_GETFL);
    fcntl(theLink.fd, F_SETFL, flags & ~O_NONBLOCK);
    flush();
    if (theLink.fd >= 0) close(theLink.fd);
    theLink.fd = -1;
}

// Powers the board on afresh, reads its identification texts as the host
// runner does, and lets the empty-inbox hook serve it; false, with the
// reason, when powerOn refuses (the board stays as it was).
bool powerOn(uint64_t seed, const std::vector<std::string> &faults, std::string *why)
{
    if (!halsim::powerOn(seed, faults, why)) return false;
    board = {"sim", seed, faults, halsim::modelVersion(), halsim::baseIdText(), halsim::flasherIdText(), 0};
    halsim::linkOnEmptyInbox(onEmptyInbox);
    return true;
}

}  // namespace

// Runs the program until a stop request. A power-on request leaves the
// program's loop; the board is powered afresh (or refuses, and stays), the
// device hears how it went, and the program starts again.
int main(int argc, char **argv)
{
    Options o = parseOptions(argc, argv);
    std::string error;
    if (!powerOn(o.seed, o.faults, &error)) {
        fprintf(stderr, "%s: %s\n", progname, error.c_str());
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    theLink.path = o.link;
    fprintf(stderr, "%s: %s on the virtual board (seed %llu)\n", progname, keblink::kModulePrograms[o.program],
            static_cast<unsigned long long>(o.seed));
    for (;;) {
        try {
            programLoops[o.program]();
        } catch (const Stopped &) {
            closeLink();
            return 0;
        } catch (const PowerOn &p) {
            std::string why;
            powerOn(p.request.seed, p.request.faults, &why);
            sendControlReply(keblink::kControlPower, p.request.id, boardState(), why);
        }
    }
}
