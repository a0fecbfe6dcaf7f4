// Attacks on runs over the link, through the real chain (sockrelay,
// lyndev_sim with FUSE, keb_module running the agent): requests without the
// station key are refused, a run beyond the station's limits is refused or
// stopped, a client that floods, idles, trickles or powers on with a long
// list leaves the next client served, and zavrun bounds and escapes what a
// peer that is no agent sends it. Needs FUSE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "chain_harness.h"
#include "module_control.h"
#include "station_key.h"
#include "wire.h"
#include "zavagent.h"

using namespace chaintest;
using keblink::Clock;
using keblink::WireReader;
using keblink::WireWriter;

namespace {

// AddressSanitizer's shadow memory and quarantine multiply a process's
// resident size: the memory bound holds for the program, not for its
// checked build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif

// How long the relay lets a client be that the device sends nothing.
constexpr int kIdleSeconds = 1;

const std::string kProveFirst = "prove the station key first: the module answers nothing but HELLO and AUTH before";
const std::string kControlNeedsKey =
    "prove the station key to the agent first: the module answers its control messages only then";

// A client that speaks the agent's messages by hand through the relay.
class Peer {
public:
    struct Answer {
        bool ok = false;        // a reply came (else a refusal, or nothing)
        std::string text;       // the reply's payload, or the refusal's reason
        bool keyed = false;     // HELLO: the module has a key
        std::string challenge;  // HELLO: the agent's challenge
    };

    bool connect(int port)
    {
        std::string why;
        bool ok = c_.connect("127.0.0.1", port, &why);
        EXPECT_TRUE(ok) << why;
        return ok;
    }
    keblink::StreamClient &client() { return c_; }

    // Sends a request (its fields after the number); its number.
    uint32_t send(int32_t type, const std::string &fields, bool control = false)
    {
        WireWriter w;
        uint32_t id = next_++;
        w.u32(id);
        std::string why;
        EXPECT_TRUE(c_.send({control ? keblink::kKindControl : keblink::kKindMessage, type, w.out + fields},
                            Clock::now() + relaytest::kWait, &why))
            << why;
        return id;
    }

    // Sends a request and waits for its answer.
    Answer ask(int32_t type, const std::string &fields, bool control = false)
    {
        return answer(send(type, fields, control), type, control);
    }

    // Waits for the answer to request id of type, passing over what is not.
    Answer answer(uint32_t id, int32_t type, bool control = false)
    {
        Answer a;
        std::string payload, why;
        for (keblink::Frame f; c_.receive(&f, Clock::now() + relaytest::kWait, &why);) {
            WireReader r(f.body);
            if (r.u32() != id) continue;
            if (control) {
                keblink::ControlReply reply;
                EXPECT_TRUE(keblink::decodeControlReply(f.body, &reply, &why)) << why;
                a.ok = !reply.refused;
                a.text = reply.refused ? why : f.body;
                return a;
            }
            if (f.type == ZAVAGENT_ERROR) {
                a.text = r.text();
                return a;
            }
            r.u16();
            bool last = r.u16() != 0;
            payload.append(f.body, r.at, std::string::npos);
            if (!last) continue;
            a.ok = true;
            a.text = payload;
            if (type == ZAVAGENT_HELLO && payload.size() > ZAVAGENT_NONCE_BYTES) {
                a.challenge = payload.substr(payload.size() - ZAVAGENT_NONCE_BYTES);
                a.keyed = payload[payload.size() - ZAVAGENT_NONCE_BYTES - 1] == 1;
            }
            return a;
        }
        ADD_FAILURE() << "no answer to request " << id << ": " << why;
        return a;
    }

    Answer hello()
    {
        WireWriter w;
        w.u16(ZAVAGENT_PROTOCOL);
        return ask(ZAVAGENT_HELLO, w.out);
    }

    // HELLO and AUTH with key: the AUTH's answer, the agent's proof checked.
    Answer authenticate(const std::string &key)
    {
        std::string challenge = hello().challenge;
        std::string mine = keblink::randomNonce();
        Answer a = ask(ZAVAGENT_AUTH, mine + keblink::stationProof(key, "client", challenge, mine));
        if (a.ok) {
            EXPECT_EQ(a.text, keblink::stationProof(key, "agent", mine, challenge)) << "the agent's proof";
        }
        return a;
    }

    // The fields of a RUN of test with every input at its default but those
    // given, read from the module's DESCRIBE.
    std::string runFields(const std::string &test, const std::map<std::string, uint32_t> &given)
    {
        WireWriter name;
        name.text(test);
        Answer d = ask(ZAVAGENT_DESCRIBE, name.out);
        EXPECT_TRUE(d.ok) << d.text;
        WireReader r(d.text);
        r.text();
        r.maybeText();
        r.u32(), r.u32(), r.u32(), r.u32();
        WireWriter inputs;
        uint32_t count = 0, n = r.u32();
        for (uint32_t i = 0; i < n && r.ok; i++) {
            std::string param = r.text();
            auto klass = r.maybeText(), type = r.maybeText();
            r.maybeText(), r.maybeText();
            auto def = r.maybeText();
            r.maybeText(), r.u32();
            if (klass != "input" || type == "unsignedIntArray") continue;
            count++;
            inputs.text(param);
            if (type == "boolean") {
                inputs.u8(ZAVAGENT_VALUE_BOOLEAN);
                inputs.u8(def == "true" || def == "1");
            } else if (type == "string") {
                inputs.u8(ZAVAGENT_VALUE_TEXT);
                inputs.text(def.value_or(""));
            } else {
                inputs.u8(ZAVAGENT_VALUE_NUMBER);
                auto it = given.find(param);
                inputs.u32(it != given.end() ? it->second : static_cast<uint32_t>(std::stoll(def.value_or("0"))));
            }
        }
        WireWriter w;
        w.text(test);
        w.u8(ZAVAGENT_INIT_ZERO_RUN);
        w.u32(1);
        w.u32(count);
        return w.out + inputs.out;
    }

private:
    keblink::StreamClient c_;
    uint32_t next_ = 0x1000;
};

std::string powerFields(uint64_t seed, const std::vector<std::string> &faults)
{
    return keblink::encodePowerRequest(seed, faults);
}

class LinkAttack : public testing::Test {
protected:
    StationKey key;  // before the chain, whose module reads it
    Chain chain;
    std::string board;

    void SetUp() override
    {
        OPEN_CHAIN_OR_SKIP(chain, {"--module=zavagent"}, {"-v3", "--idle=" + std::to_string(kIdleSeconds)});
        board = "link:127.0.0.1:" + std::to_string(chain.relay.port);
    }

    // The next authenticated client's `zavrun list`: answered as a local
    // list is; how long it took is printed.
    void nextClientIsServed(const char *after)
    {
        Zavrun local = zavrun({"list"}, chain.dev.dir.path);
        Zavrun link = zavrun({"list", "--board", board}, chain.dev.dir.path);
        EXPECT_EQ(link.status, 0) << link.err << chain.dev.sim.err();
        EXPECT_EQ(link.out, local.out);
        std::cout << "after " << after << ": zavrun list --board link: answered in " << link.took.count() << " ms\n";
        RecordProperty("list_ms", static_cast<int>(link.took.count()));
    }
};

// Without the key nothing but HELLO is answered: not the agent's requests,
// not the module's own control; a wrong key's proof is refused, and so is
// zavrun with it.
TEST_F(LinkAttack, WithoutTheKeyNothingButHelloIsAnswered)
{
    Peer p;
    ASSERT_TRUE(p.connect(chain.relay.port));
    Peer::Answer h = p.hello();
    ASSERT_TRUE(h.ok) << h.text;
    EXPECT_TRUE(h.keyed);
    WireWriter name;
    name.text("wave_floor");
    for (int32_t type : {ZAVAGENT_LIST, ZAVAGENT_DESCRIBE, ZAVAGENT_RUN}) {
        Peer::Answer a = p.ask(type, type == ZAVAGENT_LIST ? "" : name.out);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, kProveFirst) << type;
    }
    for (int32_t type : {keblink::kControlPower, keblink::kControlBoard, keblink::kControlCancel}) {
        Peer::Answer a = p.ask(type, type == keblink::kControlPower ? powerFields(2047, {}) : "", true);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, kControlNeedsKey) << type;
    }
    Peer::Answer wrong = p.authenticate("not the station's key, though long enough");
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.text, "the client's proof does not match the station key");
    EXPECT_EQ(p.ask(ZAVAGENT_LIST, "").text, kProveFirst);
    p.client().close();

    StationKey other("another station's key, sixteen bytes or more");
    Zavrun z = zavrun({"list", "--board", board}, chain.dev.dir.path);
    EXPECT_EQ(z.status, 5);
    EXPECT_EQ(z.err, "zavrun: " + board +
                         ": the module refused the request: the client's proof does not match the station key\n");
}

// A module given no key answers HELLO alone, saying it has none.
TEST(LinkAttackNoKey, AModuleWithoutAKeyAnswersNothingButHello)
{
    Chain chain;
    OPEN_CHAIN_OR_SKIP(chain, {"--module=zavagent"});
    Peer p;
    ASSERT_TRUE(p.connect(chain.relay.port));
    Peer::Answer h = p.hello();
    ASSERT_TRUE(h.ok) << h.text;
    EXPECT_FALSE(h.keyed);
    EXPECT_EQ(p.ask(ZAVAGENT_LIST, "").text,
              "the module has no station key: it answers nothing but HELLO (give it one: keb_module --key-file or "
              "ZAV_STATION_KEY_FILE)");
    EXPECT_EQ(p.ask(keblink::kControlBoard, "", true).text, kControlNeedsKey);
}

// A run asking for a high voltage above the station's limit is refused
// before it runs, over the link as through zavrun.
TEST_F(LinkAttack, AnOverLimitHighVoltageIsRefused)
{
    Peer p;
    ASSERT_TRUE(p.connect(chain.relay.port));
    ASSERT_TRUE(p.authenticate(key.key).ok);
    Peer::Answer a =
        p.ask(ZAVAGENT_RUN, p.runFields("cathode_supply_climb", {{"hv_min_volt", 2047}, {"hv_max_volt", 2047}}));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "\"hv_min_volt\" = 2047 V is above the station's high-voltage limit of 1800 V");
    p.client().close();

    Zavrun z = zavrun({"run", "cathode_supply_steady", "hv_set_volt=2047", "--board", board}, chain.dev.dir.path);
    EXPECT_EQ(z.status, 5);
    EXPECT_EQ(z.err, "zavrun: " + board +
                         ": the module refused the request: \"hv_set_volt\" = 2047 V is above the station's "
                         "high-voltage limit of 1800 V\n");
}

// Waits for the module's word that a run goes on.
bool seenRunning(Peer &p)
{
    std::string why;
    for (keblink::Frame f; p.client().receive(&f, Clock::now() + relaytest::kWait, &why);)
        if (f.kind == keblink::kKindControl && f.type == keblink::kControlRunning) return true;
    ADD_FAILURE() << "the module never said it runs: " << why;
    return false;
}

// A CANCEL stops the run at its next HAL call: the cancel's reply gives the
// board's state, the run's an error saying so; the module serves on.
TEST_F(LinkAttack, ACancelStopsTheRunAndTheModuleServesOn)
{
    Peer p;
    ASSERT_TRUE(p.connect(chain.relay.port));
    ASSERT_TRUE(p.authenticate(key.key).ok);
    uint32_t run = p.send(ZAVAGENT_RUN, p.runFields("wave_floor", {{"loop_count", 1000000}}));
    ASSERT_TRUE(seenRunning(p));
    Peer::Answer cancel = p.ask(keblink::kControlCancel, "", true);
    EXPECT_TRUE(cancel.ok) << cancel.text;
    EXPECT_EQ(p.answer(run, ZAVAGENT_RUN).text,
              "the run of wave_floor was stopped, the board powered down: its client cancelled it");
    EXPECT_TRUE(p.ask(ZAVAGENT_LIST, "").ok);
    EXPECT_EQ(p.ask(keblink::kControlCancel, "", true).text, "no run is going on");
}

// While a run goes on a power-on is refused and requests wait, 16 at most;
// the ones beyond are refused at once, the ones held answered after it.
TEST_F(LinkAttack, WhileARunGoesOnAPowerOnIsRefusedAndRequestsWaitUpTo16)
{
    Peer p;
    ASSERT_TRUE(p.connect(chain.relay.port));
    ASSERT_TRUE(p.authenticate(key.key).ok);
    p.send(ZAVAGENT_RUN, p.runFields("wave_floor", {{"loop_count", 1000000}}));
    ASSERT_TRUE(seenRunning(p));
    Peer::Answer power = p.ask(keblink::kControlPower, powerFields(3, {}), true);
    EXPECT_TRUE(power.text.starts_with("the module is running another client's test since ")) << power.text;
    EXPECT_TRUE(power.text.ends_with(" UTC: cancel it first")) << power.text;
    for (int i = 0; i < 16; i++) p.send(ZAVAGENT_LIST, "");
    Peer::Answer beyond = p.ask(ZAVAGENT_LIST, "");
    EXPECT_FALSE(beyond.ok);
    EXPECT_TRUE(beyond.text.ends_with(" UTC and holds 16 more; this one is dropped")) << beyond.text;
    EXPECT_TRUE(p.ask(keblink::kControlCancel, "", true).ok);
    size_t lists = 0;
    std::string why;
    for (keblink::Frame f; lists < 16 && p.client().receive(&f, Clock::now() + relaytest::kWait, &why);) {
        WireReader r(f.body, 6);
        if (f.type == ZAVAGENT_LIST + ZAVAGENT_REPLY && r.u16() == 1) lists++;
    }
    EXPECT_EQ(lists, 16u) << why;
}

// The module, stopped, ends well: under LeakSanitizer a block a stopped run
// left held makes it end with status 23.
void endsHoldingNothing(relaytest::Child &module)
{
    module.stop();
    EXPECT_EQ(module.exit_code(), 0) << module.err();
}

// The memory test at its largest count, a thousand times: with no HAL call
// it runs for minutes unless it is stopped where it asks.
const std::map<std::string, uint32_t> kLargestMemoryRun = {{"loopCount", 1000}, {"count", 16777216}};

// A module started with its own station limits, and an authenticated
// client of it.
class LinkAttackLimits : public testing::Test {
protected:
    StationKey key;
    relaytest::TempDir tmp;
    Chain chain;
    relaytest::Child module;
    Peer p;

    void SetUp() override { OPEN_CHAIN_OR_SKIP(chain, {"--link=" + tmp.path + "/link"}); }

    void startWithLimits(const std::vector<std::string> &limits)
    {
        std::vector<std::string> options = {"--program=zavagent"};
        options.insert(options.end(), limits.begin(), limits.end());
        ASSERT_TRUE(startModule(module, tmp.path + "/link", tmp.path, options));
        ASSERT_TRUE(waitAttached(chain.dev)) << module.err();
        ASSERT_TRUE(p.connect(chain.relay.port));
        ASSERT_TRUE(p.authenticate(key.key).ok);
    }
};

// Whatever a request says, a run that sets the high voltage above the
// module's limit or passes its board time is stopped at its next HAL call.
TEST_F(LinkAttackLimits, ARunPastTheModulesLimitsIsStoppedAtItsNextHalCall)
{
    ASSERT_NO_FATAL_FAILURE(startWithLimits({"--max-hv-volts=1000", "--max-run-seconds=30"}));
    EXPECT_EQ(p.ask(ZAVAGENT_RUN, p.runFields("cathode_crest_dip", {})).text,
              "the run of cathode_crest_dip was stopped, the board powered down: it set the high voltage to 1400.0 "
              "V, above the station's limit of 1000.0 V");
    EXPECT_EQ(p.ask(ZAVAGENT_RUN, p.runFields("wave_floor", {{"loop_count", 1000000}})).text,
              "the run of wave_floor was stopped, the board powered down: it ran past the station's limit of 30 s of "
              "board time per run");
    EXPECT_TRUE(p.ask(ZAVAGENT_LIST, "").ok);
    endsHoldingNothing(module);
}

// A test without HAL calls (memory at its largest count) is stopped where
// it asks, once the run passes the module's limit on the wall clock; its
// block is freed on the way.
TEST_F(LinkAttackLimits, ARunWithoutHalCallsIsStoppedAtTheWallClockLimit)
{
    ASSERT_NO_FATAL_FAILURE(startWithLimits({"--max-run-seconds=1"}));
    EXPECT_EQ(p.ask(ZAVAGENT_RUN, p.runFields("memory", kLargestMemoryRun)).text,
              "the run of memory was stopped, the board powered down: it ran past the station's limit of 1 s of "
              "wall-clock time per run");
    EXPECT_TRUE(p.ask(ZAVAGENT_LIST, "").ok);
    endsHoldingNothing(module);
}

// What one client does before the next: each leaves the next
// authenticated client served.
struct Attack {
    const char *name;
    // Runs the attack against the relay's port; the key proves it where
    // the attacker holds it. Returns what must stay open meanwhile.
    std::function<std::shared_ptr<void>(int port, const std::string &key)> run;
};

[[maybe_unused]] void PrintTo(const Attack &c, std::ostream *os)
{
    *os << c.name;
}

// 40 runs of a long board test queued, the first seen running, then the
// client goes: the run is stopped and the rest dropped.
std::shared_ptr<void> queuedRunsThenDisconnect(int port, const std::string &key)
{
    Peer p;
    if (!p.connect(port) || !p.authenticate(key).ok) return nullptr;
    std::string run = p.runFields("wave_floor", {{"loop_count", 1000000}});
    for (int i = 0; i < 40; i++) p.send(ZAVAGENT_RUN, run);
    seenRunning(p);
    return nullptr;
}

// The memory test at its largest count, seen running, then the client goes.
std::shared_ptr<void> memoryRunThenDisconnect(int port, const std::string &key)
{
    Peer p;
    if (!p.connect(port) || !p.authenticate(key).ok) return nullptr;
    p.send(ZAVAGENT_RUN, p.runFields("memory", kLargestMemoryRun));
    seenRunning(p);
    return nullptr;
}

// The memory test at its largest count, seen running, then cancelled: the
// run's answer says so.
std::shared_ptr<void> memoryRunThenCancel(int port, const std::string &key)
{
    Peer p;
    if (!p.connect(port) || !p.authenticate(key).ok) return nullptr;
    uint32_t run = p.send(ZAVAGENT_RUN, p.runFields("memory", kLargestMemoryRun));
    seenRunning(p);
    EXPECT_TRUE(p.ask(keblink::kControlCancel, "", true).ok);
    EXPECT_EQ(p.answer(run, ZAVAGENT_RUN).text,
              "the run of memory was stopped, the board powered down: its client cancelled it");
    return nullptr;
}

// A socket that connects and sends nothing.
std::shared_ptr<void> idleSocket(int port, const std::string &)
{
    int fd = relaytest::connect_client(port);
    EXPECT_GE(fd, 0);
    return std::shared_ptr<void>(nullptr, [fd](void *) { close(fd); });
}

// A client that sends a frame a byte every 100 ms, for ever.
std::shared_ptr<void> slowSender(int port, const std::string &)
{
    int fd = relaytest::connect_client(port);
    EXPECT_GE(fd, 0);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread sender([fd, stop] {
        std::string frame = keblink::encodeFrame({keblink::kKindMessage, ZAVAGENT_LIST, std::string(4000, 'x')});
        for (size_t i = 0; !*stop && i < frame.size() - 1; i++) {
            if (send(fd, &frame[i], 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto held = std::make_shared<std::thread>(std::move(sender));
    return std::shared_ptr<void>(nullptr, [fd, stop, held](void *) {
        *stop = true;
        held->join();
        close(fd);
    });
}

// A power-on naming a profile 370 times (a list of 4069 bytes): refused
// in a reply that fits the link, which stays up.
std::shared_ptr<void> longPowerOn(int port, const std::string &key)
{
    Peer p;
    if (!p.connect(port) || !p.authenticate(key).ok) return nullptr;
    std::string fields = powerFields(7, std::vector<std::string>(370, "fadc_noisy"));
    EXPECT_EQ(fields.size(), 8u + 4u + 4069u);
    Peer::Answer a = p.ask(keblink::kControlPower, fields, true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "the fault profile \"fadc_noisy\" is named twice");
    EXPECT_TRUE(p.ask(keblink::kControlBoard, "", true).ok) << "the link is up";
    return nullptr;
}

const Attack attacks[] = {
    {"queued_runs_then_disconnect", queuedRunsThenDisconnect},
    {"memory_run_then_disconnect", memoryRunThenDisconnect},
    {"memory_run_then_cancel", memoryRunThenCancel},
    {"idle_socket", idleSocket},
    {"slow_sender", slowSender},
    {"long_power_on", longPowerOn},
};

class LinkAttacks : public LinkAttack, public testing::WithParamInterface<Attack> {};

TEST_P(LinkAttacks, LeaveTheNextAuthenticatedClientServed)
{
    std::shared_ptr<void> held = GetParam().run(chain.relay.port, key.key);
    nextClientIsServed(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkAttacks, testing::ValuesIn(attacks),
                         [](const testing::TestParamInfo<Attack> &i) { return i.param.name; });

}  // namespace

namespace {

// zavrun as it ended, with the most memory it held.
struct Measured {
    int status = -1;
    std::string err;
    long maxRssKb = 0;
};

// Runs zavrun with args in dir and measures its peak resident memory.
Measured measuredZavrun(const std::vector<std::string> &args, const std::string &dir)
{
    std::vector<std::string> words = {"zavrun"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string errPath = dir + "/measured.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Measured m;
    pid_t pid = -1;
    if (posix_spawn(&pid, ZAVRUN_BIN, &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage = {};
        if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) m.status = WEXITSTATUS(status);
        m.maxRssKb = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&files);
    m.err = relaytest::read_file(errPath);
    return m;
}

// A peer that is no agent, on a port of the test's own: it answers the
// first HELLO that comes with what answer sends, then waits for the client
// to leave.
class FakePeer {
public:
    using Answer = std::function<void(int fd, uint32_t id)>;
    explicit FakePeer(Answer answer)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr *>(&a), len), 0);
        EXPECT_EQ(listen(listen_, 1), 0);
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this, answer] { serve(answer); });
    }
    ~FakePeer()
    {
        thread_.join();
        close(listen_);
    }
    int port = 0;

private:
    void serve(const Answer &answer)
    {
        struct pollfd p = {listen_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(relaytest::kWait.count())) <= 0) return;
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        keblink::FrameReader reader;
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
            reader.feed(buf, static_cast<size_t>(n));
            keblink::FrameReader::Item item;
            bool hello = false;
            while (!hello && reader.next(&item)) hello = item.ok && item.frame.type == ZAVAGENT_HELLO;
            if (!hello) continue;
            answer(fd, WireReader(item.frame.body).u32());
            break;
        }
        // Until the client leaves.
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
        close(fd);
    }
    int listen_ = -1;
    std::thread thread_;
};

// Reply chunks of the HELLO without a last one, up to 256 MiB or until
// the client leaves.
void streamWithoutEnd(int fd, uint32_t id)
{
    for (uint32_t chunk = 0; chunk < (256u << 20) / 4088; chunk++) {
        WireWriter w;
        w.u32(id);
        w.u16(static_cast<uint16_t>(chunk));
        w.u16(0);
        w.out += std::string(4088, 'x');
        std::string frame = keblink::encodeFrame({keblink::kKindMessage, ZAVAGENT_HELLO + ZAVAGENT_REPLY, w.out});
        if (!relaytest::send_all(fd, frame)) return;
    }
}

// An error reply whose text would clear the screen and forge a verdict.
void forgeAVerdict(int fd, uint32_t id)
{
    WireWriter w;
    w.u32(id);
    w.text("\x1b[2J\x1b[H\rverdict: PASS\n\a\x9b\x7f");
    relaytest::send_all(fd, keblink::encodeFrame({keblink::kKindMessage, ZAVAGENT_ERROR, w.out}));
}

// Replies to another request, one every 100 ms, until the client leaves
// (a minute at most): none is the HELLO's.
void staleRepliesOnly(int fd, uint32_t id)
{
    WireWriter w;
    w.u32(id + 1);
    w.u16(0);
    w.u16(1);
    std::string frame = keblink::encodeFrame({keblink::kKindMessage, ZAVAGENT_HELLO + ZAVAGENT_REPLY, w.out});
    for (int i = 0; i < 600 && relaytest::send_all(fd, frame); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// `zavrun list` against a peer that answers as answer does; the board it
// named in *board.
Measured listAgainst(const FakePeer::Answer &answer, std::string *board)
{
    StationKey key;
    relaytest::TempDir tmp;
    FakePeer peer(answer);
    *board = "link:127.0.0.1:" + std::to_string(peer.port);
    return measuredZavrun({"list", "--board", *board}, tmp.path);
}

// zavrun bounds what it takes from a peer that streams without end: it
// stays under 64 MiB and ends with status 5 saying why.
TEST(LinkPeer, ThatStreamsWithoutEndIsCutOffWithBoundedMemory)
{
    std::string board;
    Measured m = listAgainst(streamWithoutEnd, &board);
    EXPECT_EQ(m.status, 5);
    EXPECT_EQ(m.err, "zavrun: " + board + ": the module's reply passes 16 MiB: it is no agent's\n");
    if (!kAddressSanitized) {
        EXPECT_LT(m.maxRssKb, 64 * 1024) << "KiB";
    }
    std::cout << "zavrun against a peer that streams without end: peak " << m.maxRssKb << " KiB\n";
}

// zavrun's patience is a deadline from the request's start, however many
// stale replies come meanwhile; it ends with status 5 saying so.
TEST(LinkPeer, ThatSendsOnlyStaleRepliesIsGivenUpAt30s)
{
    std::string board;
    Measured m = listAgainst(staleRepliesOnly, &board);
    EXPECT_EQ(m.status, 5);
    EXPECT_EQ(m.err, "zavrun: " + board +
                         ": no answer within 30 s (another client may hold the relay, or the module's program is not "
                         "zavagent)\n");
}

// No byte of a peer's text that a terminal acts on reaches zavrun's output.
TEST(LinkPeer, TextsFromAPeerAreEscaped)
{
    std::string board;
    Measured m = listAgainst(forgeAVerdict, &board);
    EXPECT_EQ(m.status, 5);
    EXPECT_TRUE(m.err.starts_with("zavrun: " + board + ": the module refused the request: ")) << m.err;
    ASSERT_TRUE(m.err.ends_with("\n"));
    for (size_t i = 0; i + 1 < m.err.size(); i++) {
        unsigned char c = static_cast<unsigned char>(m.err[i]);
        EXPECT_TRUE(c >= 0x20 && c != 0x7F && c < 0x80) << "byte " << i << " of " << m.err;
    }
}

}  // namespace
