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
//
// Running the runner's agent, the module holds the station's configuration
// (--key-file or ZAV_STATION_KEY_FILE, --max-hv-volts, --max-run-seconds)
// and answers its own control messages only to a client that has proved
// the key to the agent. While a run goes on it watches it at every HAL
// call (halsim::onHalCall): a run that sets the high voltage above the
// limit or passes the limit of board time or of wall-clock time, that its
// client cancels, or whose client has gone (the device says so) is stopped
// there, the board powered down safely first. A test that works without
// HAL calls (memory) asks whether to stop (zavStopRequested) and gets the
// same watch's answer. Meanwhile requests that come wait, up to
// kQueuedRequests; the ones beyond are refused at once.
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
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "hal_sim/board_control.h"
#include "link_session.h"
#include "module_control.h"
#include "module_programs.h"
#include "parrot.h"
#include "station_key.h"
#include "wire.h"
#include "zavKit.h"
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
// While a run goes on: the link is looked at every this many HAL calls
// once kWatchMs have passed, the module says it is running every
// kRunningNoticeMs, and up to kQueuedRequests requests wait for the agent.
constexpr unsigned kWatchCalls = 256;
constexpr int kWatchMs = 20;
constexpr int kRunningNoticeMs = 250;
constexpr size_t kQueuedRequests = 16;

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
    std::string keyFile;
    uint32_t maxHvVolts = ZAVAGENT_DEFAULT_MAX_HV_VOLTS;
    uint32_t maxRunSeconds = ZAVAGENT_DEFAULT_MAX_RUN_SECONDS;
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

// The station's configuration and the run going on (from the program's
// first HAL call or question whether to stop after a receive to its next
// receive).
struct Watch {
    bool agent = false;  // the program is the runner's agent
    uint32_t maxHvVolts = 0;
    uint32_t maxRunSeconds = 0;
    bool running = false;
    double startSeconds = 0;      // board time at the run's start
    Clock::time_point startedAt;  // and the wall clock's
    std::string since;            // the wall-clock time it started, UTC
    // Why the run must stop, told to a test that asked (stopQuery): kept
    // until the run ends.
    std::string stopWhy;
    unsigned calls = 0;
    Clock::time_point lookAt{}, noticeAt{};
    // Requests taken from the link while the agent was busy, for it in order.
    std::deque<keblink::LinkMessage> queued;
    // The run's client has gone: what the program sends for it is dropped.
    bool dropReplies = false;
};
Watch watch;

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
        "  --key-file=<file>       the station key (mode 0600), else the file ZAV_STATION_KEY_FILE\n"
        "                          names; without one zavagent answers nothing but HELLO\n"
        "  --max-hv-volts=<int>    the highest PMT high voltage a run may set (default 1800)\n"
        "  --max-run-seconds=<int> the longest one run may take, in board time and on the\n"
        "                          wall clock (default 600)\n"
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
        {"link", required_argument, nullptr, 'l'},
        {"program", required_argument, nullptr, 'p'},
        {"seed", required_argument, nullptr, 's'},
        {"fault", required_argument, nullptr, 'f'},
        {"key-file", required_argument, nullptr, 'k'},
        {"max-hv-volts", required_argument, nullptr, 'V'},
        {"max-run-seconds", required_argument, nullptr, 'T'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    auto number = [](const char *name, unsigned long long max) {
        char *end = nullptr;
        errno = 0;
        unsigned long long v = strtoull(optarg, &end, 10);
        if (errno != 0 || end == optarg || *end != '\0' || optarg[0] == '-' || v > max)
            usageError(std::string("--") + name + " needs a number" +
                       (max < ULLONG_MAX ? " up to " + std::to_string(max) : std::string()) + ", not '" + optarg + "'");
        return v;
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
            o.seed = number("seed", ULLONG_MAX);
        } else if (c == 'k') {
            o.keyFile = optarg;
        } else if (c == 'V') {
            o.maxHvVolts = static_cast<uint32_t>(number("max-hv-volts", 2047));
        } else if (c == 'T') {
            o.maxRunSeconds = static_cast<uint32_t>(number("max-run-seconds", UINT32_MAX));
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

void clientGone();

// Drops the link: what was on its way is lost, and the client's session
// with it; the device is tried again at once.
void lose(const std::string &why)
{
    fprintf(stderr, "%s: %s; connecting again\n", progname, why.c_str());
    close(theLink.fd);
    theLink.fd = -1;
    theLink.session.clear();
    theLink.pauseMs = 0;
    theLink.retryAt = Clock::now();
    theLink.waitSaid.clear();
    clientGone();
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

// Waits up to waitMs for the device, then reads what came and writes what
// is due.
void service(int waitMs)
{
    struct pollfd p = {theLink.fd, POLLIN, 0};
    if (!theLink.session.output().empty()) p.events |= POLLOUT;
    if (poll(&p, 1, waitMs) <= 0) return;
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

const char kControlNeedsKey[] =
    "prove the station key to the agent first: the module answers its control messages only then";

// Whether the client may use the module's own control: running the agent,
// only once it has proved the station key.
bool controlAllowed()
{
    return !watch.agent || zavAgentAuthenticated() != 0;
}

// The device's client has gone (or the link with it): its session ends and
// the requests it left are dropped.
void clientGone()
{
    if (watch.agent) zavAgentNewClient();
    watch.queued.clear();
}

// Refuses a request for the agent at once, as the agent's error reply.
void refuseRequest(const keblink::LinkMessage &m, const std::string &why)
{
    keblink::WireReader r(m.body);
    keblink::WireWriter w;
    w.u32(r.u32());
    w.text(why);
    theLink.session.send(ZAVAGENT_ERROR, w.out);
}

// Why a power-on is refused before the board is touched: a fault profile
// named twice, or a board state that would not fit one message.
std::string powerRefusal(const keblink::ControlRequest &request)
{
    for (size_t i = 0; i < request.faults.size(); i++)
        for (size_t j = 0; j < i; j++)
            if (request.faults[i] == request.faults[j])
                return "the fault profile \"" + request.faults[i] + "\" is named twice";
    keblink::BoardState state = board;
    state.seed = request.seed;
    state.faults = request.faults;
    if (keblink::encodeControlReply(request.id, state).size() > keblink::kMaxBody)
        return "the board's state with " + std::to_string(request.faults.size()) +
               " fault profiles would not fit one message";
    return {};
}

// Answers a control message from the device while the program waits: the
// board's state at once; a power-on by leaving the program's loop (see
// main).
void control(const keblink::LinkMessage &m)
{
    keblink::ControlRequest request;
    std::string why;
    if (!keblink::decodeControlRequest(m.type, m.body, &request, &why))
        return sendControlReply(m.type, request.id, {}, why);
    if (m.type == keblink::kControlClientGone) {
        clientGone();
        return sendControlReply(m.type, request.id, boardState());
    }
    if (!controlAllowed()) return sendControlReply(m.type, request.id, {}, kControlNeedsKey);
    if (m.type == keblink::kControlCancel) return sendControlReply(m.type, request.id, {}, "no run is going on");
    if (m.type == keblink::kControlPower) {
        why = powerRefusal(request);
        if (!why.empty()) return sendControlReply(m.type, request.id, {}, why);
        throw PowerOn{request};
    }
    sendControlReply(m.type, request.id, boardState());
}

// Stops the run going on: the board is powered down safely, then the agent
// answers the run naming why.
[[noreturn]] void stopRun(const std::string &why)
{
    halsim::powerDownSafely();
    watch.running = false;
    throw ZavAgentStop{why};
}

// What a request that must wait for the run going on is told: a client
// that keeps the protocol never asks while its own run goes on.
std::string busySince()
{
    return "the module is running another client's test since " + watch.since;
}

// Looks at the link while a run goes on: requests wait for the agent (those
// beyond kQueuedRequests are refused), the board's state is answered, a
// power-on is refused. Why the run must stop (a cancel, the client's
// going), or "".
std::string lookAtLinkDuringRun(Clock::time_point now)
{
    if (theLink.fd < 0) return {};
    service(0);
    std::string stop;
    while (theLink.fd >= 0 && theLink.session.hasMessage()) {
        keblink::LinkMessage m = theLink.session.take();
        if (!m.control) {
            if (watch.queued.size() < kQueuedRequests)
                watch.queued.push_back(std::move(m));
            else
                refuseRequest(
                    m, busySince() + " and holds " + std::to_string(kQueuedRequests) + " more; this one is dropped");
            continue;
        }
        keblink::ControlRequest request;
        std::string why;
        if (!keblink::decodeControlRequest(m.type, m.body, &request, &why)) {
            sendControlReply(m.type, request.id, {}, why);
        } else if (m.type == keblink::kControlClientGone) {
            clientGone();
            sendControlReply(m.type, request.id, boardState());
            watch.dropReplies = true;
            stop = "its client has gone";
        } else if (!controlAllowed()) {
            sendControlReply(m.type, request.id, {}, kControlNeedsKey);
        } else if (m.type == keblink::kControlCancel) {
            halsim::powerDownSafely();
            sendControlReply(m.type, request.id, boardState());
            stop = "its client cancelled it";
        } else if (m.type == keblink::kControlPower) {
            sendControlReply(m.type, request.id, {}, busySince() + ": cancel it first");
        } else {
            sendControlReply(m.type, request.id, boardState());
        }
    }
    if (!stop.empty()) {
        flush();
        return stop;
    }
    if (now >= watch.noticeAt) {
        keblink::WireWriter w;
        w.u32(0);
        w.f64(halsim::boardTimeSeconds() - watch.startSeconds);
        theLink.session.send(keblink::kControlRunning, w.out, true);
        watch.noticeAt = now + Ms(kRunningNoticeMs);
    }
    flush();
    return {};
}

// The time of day now, UTC, as the module's messages name it.
std::string utcNow()
{
    time_t now = time(nullptr);
    struct tm utc = {};
    gmtime_r(&now, &utc);
    char text[16];
    strftime(text, sizeof text, "%H:%M:%S UTC", &utc);
    return text;
}

std::string volts(double v)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f V", v);
    return text;
}

// A run goes on from the program's first HAL call or question whether to
// stop after a receive.
void beginRun()
{
    watch.running = true;
    watch.startSeconds = halsim::boardTimeSeconds();
    watch.since = utcNow();
    watch.calls = 0;
    watch.startedAt = Clock::now();
    watch.lookAt = watch.startedAt + Ms(kWatchMs);
    watch.noticeAt = watch.startedAt + Ms(kRunningNoticeMs);
}

// Why the run must stop for the station's limits on the high voltage and
// on board time, or "".
std::string boardLimitPassed()
{
    double hv = halsim::hvSetPointVolts();
    if (hv > watch.maxHvVolts)
        return "it set the high voltage to " + volts(hv) + ", above the station's limit of " + volts(watch.maxHvVolts);
    if (halsim::boardTimeSeconds() - watch.startSeconds > watch.maxRunSeconds)
        return "it ran past the station's limit of " + std::to_string(watch.maxRunSeconds) + " s of board time per run";
    return {};
}

// Why the run must stop, looked at now: the station's limit on wall-clock
// time, then the link once kWatchMs have passed since the last look; or "".
std::string watchRun(Clock::time_point now)
{
    if (now - watch.startedAt > std::chrono::seconds(watch.maxRunSeconds))
        return "it ran past the station's limit of " + std::to_string(watch.maxRunSeconds) +
               " s of wall-clock time per run";
    if (now < watch.lookAt) return {};
    watch.lookAt = now + Ms(kWatchMs);
    return lookAtLinkDuringRun(now);
}

// A HAL call of the program. The station's limits on the board are checked
// at every call, the rest every kWatchCalls calls; a stop is thrown. Once a
// test that asked was told to stop, its run is over: what comes is the
// agent's answer.
void onHalCall()
{
    if (!watch.running) beginRun();
    if (!watch.stopWhy.empty()) return;
    std::string why = boardLimitPassed();
    if (why.empty() && ++watch.calls % kWatchCalls == 0) why = watchRun(Clock::now());
    if (!why.empty()) stopRun(why);
}

// A test's question whether to stop (zavStopRequested), between pieces of
// work without HAL calls: the same watch, but a stop, the board powered
// down safely when it is decided, is kept as the answer until the run ends.
const char *stopQuery()
{
    if (!watch.running) beginRun();
    if (watch.stopWhy.empty()) {
        std::string why = boardLimitPassed();
        if (why.empty()) why = watchRun(Clock::now());
        if (!why.empty()) {
            halsim::powerDownSafely();
            watch.stopWhy = why;
        }
    }
    return watch.stopWhy.empty() ? nullptr : watch.stopWhy.c_str();
}

// The board's receive found its inbox empty: sends on what the program
// sent (unless its client has gone), then hands it the next request that
// waited during its run, or waits until a message has come and queues it
// for the board.
void onEmptyInbox()
{
    // A test told to stop may have driven the board after: it ends down.
    if (!watch.stopWhy.empty()) halsim::powerDownSafely();
    watch.stopWhy.clear();
    watch.running = false;
    int32_t type = 0;
    std::string body;
    while (halsim::linkTakeSent(&type, &body))
        if (theLink.fd >= 0 && !watch.dropReplies) theLink.session.send(type, std::move(body));
    watch.dropReplies = false;
    if (!watch.queued.empty()) {
        keblink::LinkMessage m = std::move(watch.queued.front());
        watch.queued.pop_front();
        halsim::linkInject(m.type, m.body);
        if (theLink.fd >= 0) flush();
        return;
    }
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
        service(kWaitMs);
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

// Gives the agent the station's configuration and watches its runs; a key
// file that cannot be used ends the module (status 1).
void configureAgent(const Options &o)
{
    std::string keyFile = o.keyFile;
    if (keyFile.empty() && getenv(keblink::kStationKeyEnv) != nullptr) keyFile = getenv(keblink::kStationKeyEnv);
    std::string key, why;
    if (!keyFile.empty() && !keblink::readStationKey(keyFile, &key, &why)) {
        fprintf(stderr, "%s: %s\n", progname, why.c_str());
        exit(1);
    }
    if (key.empty())
        fprintf(stderr, "%s: no station key (--key-file or %s): zavagent answers nothing but HELLO\n", progname,
                keblink::kStationKeyEnv);
    ZavAgentStation station = {key.data(), key.size(), o.maxHvVolts, o.maxRunSeconds};
    zavAgentConfigure(&station);
    watch.agent = true;
    watch.maxHvVolts = o.maxHvVolts;
    watch.maxRunSeconds = o.maxRunSeconds;
    halsim::onHalCall(onHalCall);
    zavOnStopQuery(stopQuery);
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
    if (programLoops[o.program] == zavAgentLoop) configureAgent(o);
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
