// Runs over the link; see link_runs.h.
#include "link_runs.h"

#include "module_control.h"
#include "station_key.h"
#include "wire.h"
#include "zavagent.h"

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

namespace zavrun {

namespace {

// How long one request may wait for its reply, from when it was sent: a
// test on a module may run for minutes; a module that goes away ends the
// connection sooner.
constexpr auto kReplyPatience = std::chrono::minutes(10);
// How long connecting, the greeting and the proof of the key may take.
constexpr auto kGreetingPatience = std::chrono::seconds(30);
// The most a reply may hold: a long run's is a few hundred KiB; a peer
// that sends more is no agent.
constexpr size_t kMaxReplyBytes = 16u << 20;

// A peer's text as it may reach the terminal.
std::string fromPeer(const std::string &text)
{
    return printable(text);
}

// The station key, from the file ZAV_STATION_KEY_FILE names; BadInput when
// none is named or the file is not fit to hold it.
std::string stationKey(const std::string &board)
{
    const char *file = std::getenv(keblink::kStationKeyEnv);
    // A variable that is unset and one set to nothing are refused alike.
    if (file == nullptr || file[0] == '\0')
        throw BadInput(board + ": no station key: set " + std::string(keblink::kStationKeyEnv) +
                       " to the file that holds it (mode 0600)");
    std::string key, why;
    if (!keblink::readStationKey(file, &key, &why)) throw BadInput(board + ": " + why);
    return key;
}

using keblink::Clock;
using keblink::WireReader;
using keblink::WireWriter;

// Texts that may be absent, kept in `store` for the records to point at,
// escaped as they may be printed.
const char *keep(std::deque<std::string> &store, const std::optional<std::string> &text)
{
    // An absent text stays null instead of becoming "", so sameText can still tell the two apart.
    if (!text) return nullptr;
    // A deque leaves its elements where they are when it grows at the end, so pointers handed out
    // earlier stay valid. In a vector, growth would move the strings and leave those pointers
    // dangling. The pointer lasts as long as `store` does.
    store.push_back(printable(*text));
    return store.back().c_str();
}

bool sameText(const char *a, const char *b)
{
    // Two absent texts are equal, an absent one and "" are not, and strcmp is reached only when
    // both pointers are set.
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// An input as the records hold it during a run (as the local run reports it).
Value inputValue(const InputValue &in)
{
    Value v{in.type};
    switch (in.type) {
        case ParamType::Boolean: v.flag = in.flag != 0; break;
        case ParamType::String: v.text = in.text; break;
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong:
            // The same 32 bits read differently by the parameter's sign: 0xFFFFFFFF becomes -1 for
            // a signed parameter and 4294967295 for an unsigned one.
            v.number = isSigned(*in.param) ? static_cast<int32_t>(in.number) : static_cast<int64_t>(in.number);
            break;
        // An array input carries no value here; run() leaves it out of the request as well.
        case ParamType::UnsignedIntArray: break;
    }
    return v;
}

// An output of a RUN reply, as its type is carried.
Value outputValue(WireReader &r, ParamType type)
{
    Value v{type};
    switch (type) {
        case ParamType::Boolean: v.flag = r.u8() != 0; break;
        case ParamType::String: v.text = r.maybeText(); break;
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong: v.number = r.u32(); break;
        case ParamType::UnsignedIntArray:
            // A presence byte comes first: on zero neither count nor elements follow, and the
            // array stays empty.
            if (r.u8() != 0) {
                uint32_t n = r.u32();
                // The count is the peer's word, so r.ok ends the loop as soon as the reader runs
                // out. A count of a million with two elements behind it stops at the third read,
                // and run() then refuses the reply.
                for (uint32_t i = 0; i < n && r.ok; i++) v.array.push_back(r.u32());
            }
            break;
    }
    return v;
}

// The board's context as the module gives it, its texts escaped as they may
// be printed.
BoardContext contextOf(const keblink::BoardState &s)
{
    std::vector<std::string> faults;
    for (const std::string &f : s.faults) faults.push_back(printable(f));
    return BoardContext{printable(s.board),        s.seed, faults, printable(s.model), printable(s.baseSerial),
                        printable(s.flasherSerial)};
}

}  // namespace

LinkBoard::LinkBoard(const std::string &board) : board_(board)
{
    // The address is parsed and the key read before connecting, so a missing key is reported
    // without opening a connection.
    LinkAddress a = parseLinkAddress(board);
    std::string key = stationKey(board_);
    std::string why;
    if (!client_.connect(a.host, a.port, &why)) throw LinkFailure(board_ + ": " + why);
    // Numbers of their own for each connection: replies meant for an earlier
    // client are told apart and passed over.
    nextId_ = std::random_device{}() | 1u;
    WireWriter hello;
    hello.u16(ZAVAGENT_PROTOCOL);
    std::string payload = request(ZAVAGENT_HELLO, hello.out);
    WireReader r(payload);
    uint16_t version = r.u16();
    // The version is judged before the later fields are read, so a peer of another version gets
    // this message even if the rest of its greeting is laid out differently.
    if (r.ok && version != ZAVAGENT_PROTOCOL)
        throw LinkFailure(board_ + ": zavagent speaks protocol version " + std::to_string(version) + ", this runner " +
                          std::to_string(ZAVAGENT_PROTOCOL));
    // These two fields are not used, but they must be read to bring the reader to the key flag and
    // then to the challenge.
    r.u32();
    r.text();
    bool keyed = r.u8() != 0;
    // What is left after the flag must be exactly one nonce; a shorter or longer tail is refused.
    if (!r.ok || payload.size() - r.at != keblink::kNonceBytes)
        throw LinkFailure(board_ + ": the module's greeting is not an agent's");
    if (!keyed) throw LinkFailure(board_ + ": the module has no station key: it answers nothing but HELLO");
    // Each side proves the key over both challenges.
    std::string challenge = payload.substr(r.at), mine = keblink::randomNonce();
    // The two proofs differ in their label and in the order of the challenges: the client's covers
    // the module's first, the agent's covers `mine` first. A proof sent back unchanged therefore
    // does not match, and neither does one made for another connection's `mine`.
    std::string proof = request(ZAVAGENT_AUTH, mine + keblink::stationProof(key, "client", challenge, mine));
    if (!keblink::sameProof(proof, keblink::stationProof(key, "agent", mine, challenge)))
        throw LinkFailure(board_ + ": the module's proof does not match the station key: it is not this station's");
}

std::string LinkBoard::request(int32_t type, const std::string &body, bool control)
{
    // The number leads the request's body, and the reply must open with the same one; the loop
    // below passes over frames that carry another.
    uint32_t id = nextId_++;
    WireWriter msg;
    msg.u32(id);
    msg.out += body;
    std::string why;
    unsigned char kind = control ? keblink::kKindControl : keblink::kKindMessage;
    // Sending gets the short patience even for a run; only the wait for a run's reply is long.
    if (!client_.send({kind, type, msg.out}, Clock::now() + kGreetingPatience, &why))
        throw LinkFailure(board_ + ": " + why);
    // The greeting and the proof: before their replies, anything is an
    // earlier client's and is passed over.
    bool greeting = type == ZAVAGENT_HELLO || type == ZAVAGENT_AUTH;
    int32_t replyType = type + (control ? keblink::kControlReply : ZAVAGENT_REPLY);
    // One deadline for the whole reply, however many frames come before it.
    auto deadline = Clock::now() + (greeting ? kGreetingPatience : kReplyPatience);
    std::string payload;
    uint16_t chunk = 0;
    for (;;) {
        keblink::Frame f;
        if (!client_.receive(&f, deadline, &why)) {
            // A failure before the deadline is the connection's own, with its reason in `why`.
            // After it, the wait simply ran out, and the message depends on which patience
            // applied.
            if (Clock::now() < deadline) throw LinkFailure(board_ + ": " + why);
            throw LinkFailure(board_ + (greeting ? ": no answer within 30 s (another client may hold the relay, or "
                                                   "the module's program is not zavagent)"
                                                 : ": no answer within 10 min"));
        }
        WireReader r(f.body);
        uint32_t replyId = r.u32();
        // A notice is text from its first byte, so the number read from it means nothing and is
        // not compared. After the greeting a notice ends the request; during the greeting the next
        // test passes it over.
        if (f.kind == keblink::kKindNotice && !greeting)
            throw LinkFailure(board_ + ": the device says: " + fromPeer(f.body));
        if (replyId != id || f.kind == keblink::kKindNotice) continue;
        if (f.kind == kind && f.type == type)
            throw LinkFailure(board_ + ": the module sent the request back: its program is echo mode, not zavagent");
        // A control reply is a single frame without chunk fields. Its body is returned whole,
        // request number included, as decodeControlReply gets it.
        if (control) {
            if (f.kind != keblink::kKindControl || f.type != replyType) continue;
            return f.body;
        }
        if (f.kind != keblink::kKindMessage) continue;
        // An error reply has text right after the request number, so it must be handled before the
        // chunk fields are read.
        if (f.type == ZAVAGENT_ERROR)
            throw LinkFailure(board_ + ": the module refused the request: " + fromPeer(r.text()));
        if (f.type != replyType) continue;
        uint16_t n = r.u16(), last = r.u16();
        // Chunks must arrive as 0, 1, 2 and so on, since the payload is joined in order of
        // arrival. If 3 comes after 1, `chunk` is 2 and the request fails instead of returning
        // data with a hole in it.
        if (!r.ok || n != chunk)
            throw LinkFailure(board_ + ": reply chunk " + std::to_string(n) + " came where " + std::to_string(chunk) +
                              " was due");
        // The size is tested before appending, so the payload never grows past the limit; exactly
        // 16777216 bytes still pass. Only the bytes after the number and the two chunk fields
        // count.
        if (payload.size() + (f.body.size() - r.at) > kMaxReplyBytes)
            throw LinkFailure(board_ + ": the module's reply passes " + std::to_string(kMaxReplyBytes >> 20) +
                              " MiB: it is no agent's");
        payload.append(f.body, r.at, std::string::npos);
        chunk++;
        if (last) return payload;
    }
}

std::vector<ModuleTest> LinkBoard::list()
{
    std::string payload = request(ZAVAGENT_LIST, "");
    WireReader r(payload);
    uint32_t n = r.u32();
    std::vector<ModuleTest> tests;
    // The loop also stops when the reader fails; an entry half read by then is dropped with the
    // whole list by the check below.
    for (uint32_t i = 0; i < n && r.ok; i++) {
        ModuleTest t;
        t.name = fromPeer(r.text());
        t.desc = r.maybeText();
        if (t.desc) t.desc = fromPeer(*t.desc);
        t.drivesBoard = r.u8() != 0;
        tests.push_back(std::move(t));
    }
    // The reply must end exactly where its last entry does, so leftover bytes are refused just as
    // missing ones are.
    if (!r.done()) throw LinkFailure(board_ + ": the module's list is cut short or too long");
    return tests;
}

std::unique_ptr<ModuleDescriptor> LinkBoard::describe(const std::string &name)
{
    WireWriter body;
    body.text(name);
    std::string payload = request(ZAVAGENT_DESCRIBE, body.out);
    WireReader r(payload);
    auto m = std::make_unique<ModuleDescriptor>();
    // The descriptor and its parameters point into `texts` and `params` of the same object, so
    // they are good only while it lives. Handing it over by unique_ptr keeps it at one address.
    ZAV_DESCRIPTOR &d = m->descriptor;
    d.name = keep(m->texts, r.text());
    d.desc = keep(m->texts, r.maybeText());
    d.majorVersion = static_cast<int32_t>(r.u32());
    d.minorVersion = static_cast<int32_t>(r.u32());
    d.fpgaDependencies = r.u32();
    d.nParams = static_cast<int32_t>(r.u32());
    // This count, not nParams, says how many parameter records follow; nParams is stored as it
    // came.
    uint32_t n = r.u32();
    for (uint32_t i = 0; i < n && r.ok; i++) {
        ZAV_PARAM p{};
        // The reads must keep the order in which the agent writes the fields, as nothing in the
        // payload names them.
        p.name = keep(m->texts, r.text());
        p.class_ = keep(m->texts, r.maybeText());
        p.type = keep(m->texts, r.maybeText());
        p.maxValue = keep(m->texts, r.maybeText());
        p.minValue = keep(m->texts, r.maybeText());
        p.defValue = keep(m->texts, r.maybeText());
        p.arraySize = keep(m->texts, r.maybeText());
        p.arrayLength = r.u32();
        m->params.push_back(p);
    }
    if (!r.done()) throw LinkFailure(board_ + ": the module's records of " + name + " are cut short or too long");
    // The closing record is made here and is not part of the reply; its empty name marks the end
    // of the table.
    ZAV_PARAM end{};
    end.name = "";
    m->params.push_back(end);
    // The pointer is taken after the last push_back, because growing the vector could move its
    // records.
    d.params = m->params.data();
    return m;
}

void LinkBoard::checkTable(size_t index)
{
    // The module is asked by name, so its own directory may hold the test at another index.
    ZAV_DESCRIPTOR *mine = directoryTests()[index];
    std::unique_ptr<ModuleDescriptor> theirs = describe(mine->name);
    const ZAV_DESCRIPTOR &d = theirs->descriptor;
    std::string differs;
    if (d.majorVersion != mine->majorVersion || d.minorVersion != mine->minorVersion)
        differs = "it is version " + std::to_string(d.majorVersion) + "." + std::to_string(d.minorVersion) +
                  ", this runner's " + std::to_string(mine->majorVersion) + "." + std::to_string(mine->minorVersion);
    std::vector<ZAV_PARAM *> a = paramsOf(mine), b = paramsOf(&theirs->descriptor);
    // Only the first difference is kept: each later check runs while `differs` is empty. The sizes
    // must be compared before the loop, which indexes both tables by the length of this runner's.
    if (differs.empty() && a.size() != b.size())
        differs = "it has " + std::to_string(b.size()) + " parameters, this runner's " + std::to_string(a.size());
    for (size_t i = 0; differs.empty() && i < a.size(); i++) {
        const ZAV_PARAM &x = *a[i], &y = *b[i];
        if (!sameText(x.name, y.name) || !sameText(x.class_, y.class_) || !sameText(x.type, y.type) ||
            !sameText(x.maxValue, y.maxValue) || !sameText(x.minValue, y.minValue) ||
            !sameText(x.defValue, y.defValue) || x.arrayLength != y.arrayLength)
            differs = "its parameter " + std::to_string(i + 1) + " (\"" + printable(y.name) + "\") differs";
    }
    // This is BadInput and not LinkFailure: the link works, but the two builds do not belong
    // together.
    if (!differs.empty())
        throw BadInput("the module's " + std::string(mine->name) + " is not this runner's: " + differs +
                       " (build the module and the runner from one revision)");
}

keblink::BoardState LinkBoard::power(const BoardOptions &options)
{
    // The last argument sends this as a control message, which the module itself answers and not
    // the agent.
    std::string payload =
        request(keblink::kControlPower, keblink::encodePowerRequest(options.seed, options.faults), true);
    keblink::ControlReply reply;
    std::string why;
    if (!keblink::decodeControlReply(payload, &reply, &why)) throw LinkFailure(board_ + ": " + why);
    // `why` serves twice: it holds the decoding fault when decoding fails, and the module's reason
    // when a well-formed reply refuses.
    if (reply.refused) throw BadInput(board_ + ": the module refuses to power on: " + fromPeer(why));
    return reply.state;
}

double LinkBoard::boardSeconds()
{
    // An empty body asks for the board's state without powering it afresh.
    std::string payload = request(keblink::kControlBoard, "", true);
    keblink::ControlReply reply;
    std::string why;
    // A refusal counts as a link failure here, unlike in power(), because the request carries
    // nothing the user chose.
    if (!keblink::decodeControlReply(payload, &reply, &why) || reply.refused)
        throw LinkFailure(board_ + ": the board's state: " + fromPeer(why));
    return reply.state.boardSeconds;
}

RunResult LinkBoard::run(size_t index, const std::vector<InputValue> &plan, OnInitZero onInitZero, uint64_t seed)
{
    ZAV_DESCRIPTOR *d = directoryTests()[index];
    RunResult result{d->name, d->desc, d->majorVersion, d->minorVersion};
    WireWriter body;
    body.text(d->name);
    body.u8(onInitZero == OnInitZero::Run ? ZAVAGENT_INIT_ZERO_RUN : ZAVAGENT_INIT_ZERO_SKIP);
    body.u32(randSeedOf(seed));
    // The count goes out ahead of the inputs and must match what the loop below writes, so arrays
    // are left out of it: three inputs with one array among them give 2.
    size_t inputs = 0;
    for (const InputValue &in : plan) inputs += in.type == ParamType::UnsignedIntArray ? 0 : 1;
    body.u32(static_cast<uint32_t>(inputs));
    for (const InputValue &in : plan) {
        // The input is recorded before arrays are skipped, so the result lists the whole plan
        // though arrays are not sent.
        result.inputs.push_back({in.param->name, inputValue(in)});
        if (in.type == ParamType::UnsignedIntArray) continue;
        body.text(in.param->name);
        if (in.type == ParamType::Boolean) {
            body.u8(ZAVAGENT_VALUE_BOOLEAN);
            body.u8(in.flag != 0 ? 1 : 0);
        } else if (in.type == ParamType::String) {
            body.u8(ZAVAGENT_VALUE_TEXT);
            body.text(in.text);
        } else {
            body.u8(ZAVAGENT_VALUE_NUMBER);
            body.u32(in.number);
        }
    }
    // The 4 bytes are the request number that request() puts in front; a message of exactly
    // kMaxBody still goes.
    if (body.out.size() + 4 > keblink::kMaxBody)
        throw BadInput("the inputs of " + std::string(d->name) + " take " + std::to_string(body.out.size()) +
                       " bytes, more than one request to the module carries");

    // The time covers the whole exchange, sending and transfer included, and not just the test on
    // the module.
    auto start = Clock::now();
    std::string payload = request(ZAVAGENT_RUN, body.out);
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    WireReader r(payload);
    result.initResult = r.u8() != 0;
    uint8_t verdict = r.u8();
    result.error = r.maybeText();
    // An unknown code also lands on Skipped here; the raw `verdict` is kept so that the check at
    // the end can refuse it.
    result.verdict = verdict == ZAVAGENT_PASS   ? Verdict::Pass
                     : verdict == ZAVAGENT_FAIL ? Verdict::Fail
                                                : Verdict::Skipped;
    // A skipped run carries no outputs. Otherwise they come without names or types, in table
    // order, so reading them relies on checkTable having found both tables equal.
    if (result.verdict != Verdict::Skipped)
        for (ZAV_PARAM *p : paramsOf(d))
            if (!isInput(*p)) result.outputs.push_back({p->name, outputValue(r, paramType(*p))});
    if (!r.done() || verdict > ZAVAGENT_SKIPPED)
        throw LinkFailure(board_ + ": the module's run of " + std::string(d->name) + " is cut short or too long");
    return result;
}

Record LinkBoard::runOne(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options,
                         OnInitZero onInitZero)
{
    // The tables are compared before power(), so a mismatch leaves the board as it was.
    checkTable(index);
    Provenance provenance = provenanceNow(options);
    Record record;
    // A test that drives no board runs without a power-on, and its record gets no board context or
    // board time.
    if (drivesBoard(index)) {
        keblink::BoardState state = power(options);
        record.board = contextOf(state);
        record.result = run(index, plan, onInitZero, options.seed);
        // The board's clock need not start at zero, so the power-on reading is subtracted: 2.0 s
        // then and 5.5 s after the run give 3.5 s.
        record.boardSeconds = boardSeconds() - state.boardSeconds;
    } else {
        record.result = run(index, plan, onInitZero, options.seed);
    }
    measureRecord(record, index);
    record.provenance = provenance;
    // The replay depends on what the run's result confirms, so it can only be made after the run.
    record.replay = runReplay(index, plan, options, setupConfirmed(record.result));
    return record;
}

SuiteReport LinkBoard::runSuite(const BoardOptions &options, const Plan &plan, const SuiteSelection &selection,
                                const Progress &progress)
{
    std::vector<SuiteStep> steps = suiteSteps(plan, selection);
    std::vector<ModuleTest> tests = list();
    // All steps are checked before the power-on, so a test missing from the last step stops the
    // suite before anything has run.
    for (const SuiteStep &step : steps) {
        const std::string name = directoryTests()[step.index]->name;
        // A test of the right name that the module does not mark as driving the board is refused
        // like a missing one.
        if (std::none_of(tests.begin(), tests.end(),
                         [&](const ModuleTest &t) { return t.drivesBoard && t.name == name; }))
            throw BadInput(board_ + ": the module has no board test " + name + " (instance " + step.instance->name +
                           ")");
        checkTable(step.index);
    }
    // This is the suite's one power-on: each step finds the board as the step before left it, so
    // the order of steps matters.
    keblink::BoardState state = power(options);
    SuiteReport suite = suiteStarted(contextOf(state), options, plan, selection);
    double before = state.boardSeconds;
    for (const SuiteStep &step : steps) {
        if (progress) progress(suite.records.size() + 1, steps.size(), step.instance->name, before);
        Record rec{run(step.index, step.inputs, OnInitZero::Skip, options.seed), suite.board};
        double after = boardSeconds();
        rec.boardSeconds = after - before;
        // One step's end is the next one's start, so the times add up without gaps: readings of
        // 1.0, 3.0 and 7.5 s give steps of 2.0 and 4.5 s.
        before = after;
        measureRecord(rec, step.index);
        // The record is moved away here, so it must be measured and complete by now.
        addStep(suite, std::move(rec), step);
    }
    // `before` now holds the last board reading, or the power-on reading when there were no steps.
    finishSuite(suite, selection, before);
    return suite;
}

}  // namespace zavrun
