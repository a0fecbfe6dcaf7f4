/* The runner's agent on the module: requests in, replies out, one at a
 * time, over the HAL's receive and send. A request that cannot be read or
 * answered gets an error reply naming why; the agent goes on with the
 * next. A client proves the station key before anything but HELLO is
 * answered, and every run keeps the station's limits. Fields are
 * little-endian; a text is its length (32 bits) and its bytes, a text that
 * may be absent a byte 1 or 0 first. */
#include "zavagent.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hal/KEB_MB_fpga.h"
#include "station_key.h"
#include "zav/zav.h"
#include "zavKit.h"

namespace {

/* The agent's name in a HELLO reply. */
const char kAgentName[] = "zavagent";

/* The module's configuration (zavAgentConfigure). */
struct Station {
    std::string key;
    uint32_t maxHvVolts = ZAVAGENT_DEFAULT_MAX_HV_VOLTS;
    uint32_t maxRunSeconds = ZAVAGENT_DEFAULT_MAX_RUN_SECONDS;
};
Station station;

/* The client now served: the challenge of its last HELLO (empty once
 * answered or refused) and whether it has proved the key. */
struct Session {
    std::string challenge;
    bool authenticated = false;
};
Session session;

/* ---- reading a request ---- */

struct Reader {
    const unsigned char *p;
    size_t n;
    size_t at;
    bool ok;
};

uint32_t getUint(Reader *r, int bytes)
{
    if (!r->ok || r->n - r->at < static_cast<size_t>(bytes)) {
        r->ok = false;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<uint32_t>(r->p[r->at + i]) << (8 * i);
    r->at += static_cast<size_t>(bytes);
    return v;
}

std::string getText(Reader *r)
{
    uint32_t len = getUint(r, 4);
    if (!r->ok || r->n - r->at < len) {
        r->ok = false;
        return std::string();
    }
    std::string s(reinterpret_cast<const char *>(r->p + r->at), len);
    r->at += len;
    return s;
}

/* ---- writing a reply ---- */

void putUint(std::vector<unsigned char> *out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) out->push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

void putText(std::vector<unsigned char> *out, const char *s, size_t len)
{
    putUint(out, static_cast<uint32_t>(len), 4);
    out->insert(out->end(), s, s + len);
}

void putText(std::vector<unsigned char> *out, const char *s)
{
    putText(out, s, strlen(s));
}

void putMaybeText(std::vector<unsigned char> *out, const char *s)
{
    putUint(out, s != nullptr ? 1 : 0, 1);
    if (s != nullptr) putText(out, s);
}

/* Sends a reply in chunks that each fit one message. */
void sendReply(int32_t type, uint32_t id, const std::vector<unsigned char> &payload)
{
    const size_t room = ZAVAGENT_BODY_BYTES - ZAVAGENT_CHUNK_HEAD_BYTES;
    std::vector<unsigned char> msg;
    size_t at = 0;
    uint32_t chunk = 0;
    do {
        size_t len = payload.size() - at < room ? payload.size() - at : room;
        bool last = at + len == payload.size();
        msg.clear();
        putUint(&msg, id, 4);
        putUint(&msg, chunk, 2);
        putUint(&msg, last ? 1 : 0, 2);
        msg.insert(msg.end(), payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + len));
        hal_FPGA_TEST_send(type + ZAVAGENT_REPLY, static_cast<int32_t>(msg.size()),
                           reinterpret_cast<char *>(msg.data()));
        at += len;
        chunk++;
    } while (at < payload.size());
}

/* An error's text fits one message: a longer one is cut where a UTF-8
 * character starts, its length saying what is kept. */
void sendError(uint32_t id, const std::string &why)
{
    size_t keep = why.size();
    const size_t room = ZAVAGENT_BODY_BYTES - 8;
    if (keep > room) {
        keep = room;
        while (keep > 0 && (static_cast<unsigned char>(why[keep]) & 0xC0) == 0x80) keep--;
    }
    std::vector<unsigned char> msg;
    putUint(&msg, id, 4);
    putText(&msg, why.c_str(), keep);
    hal_FPGA_TEST_send(ZAVAGENT_ERROR, static_cast<int32_t>(msg.size()), reinterpret_cast<char *>(msg.data()));
}

/* ---- the directory ---- */

int testCount(void)
{
    int n = 0;
    while (zavDirectory[n] != nullptr) n++;
    return n;
}

ZAV_DESCRIPTOR *findTest(const std::string &name)
{
    for (int i = 0; zavDirectory[i] != nullptr; i++)
        if (name == zavDirectory[i]->name) return zavDirectory[i];
    return nullptr;
}

/* The parameters of a table up to its terminator (an empty name). */
int paramCount(const ZAV_DESCRIPTOR *d)
{
    int n = 0;
    while (d->params[n].name != nullptr && d->params[n].name[0] != '\0') n++;
    return n;
}

bool isInput(const ZAV_PARAM *p)
{
    return p->class_ != nullptr && strcmp(p->class_, "input") == 0;
}

enum ParamKind { kBoolean, kString, kUnsignedInt, kUnsignedLong, kIntArray, kUnknown };

ParamKind kindOf(const ZAV_PARAM *p)
{
    static const char *const names[] = {"boolean", "string", "unsignedInt", "unsignedLong", "unsignedIntArray"};
    for (int k = 0; k < kUnknown; k++)
        if (p->type != nullptr && strcmp(p->type, names[k]) == 0) return static_cast<ParamKind>(k);
    return kUnknown;
}

/* ---- HELLO, AUTH, LIST, DESCRIBE ---- */

/* A HELLO starts the client's session over: it is answered with a fresh
 * challenge, and nothing is allowed until the key is proved again. */
void hello(uint32_t id, Reader *r)
{
    session = Session();
    uint32_t version = getUint(r, 2);
    if (!r->ok || r->at != r->n) return sendError(id, "a HELLO holds the protocol version (16 bits) alone");
    if (version != ZAVAGENT_PROTOCOL)
        return sendError(id, "the agent speaks protocol version " + std::to_string(ZAVAGENT_PROTOCOL) + ", not " +
                                 std::to_string(version) +
                                 ": from version 2 a client proves the station key (use the module's revision "
                                 "of the runner)");
    session.challenge = keblink::randomNonce();
    std::vector<unsigned char> out;
    putUint(&out, ZAVAGENT_PROTOCOL, 2);
    putUint(&out, static_cast<uint32_t>(testCount()), 4);
    putText(&out, kAgentName);
    putUint(&out, station.key.empty() ? 0 : 1, 1);
    out.insert(out.end(), session.challenge.begin(), session.challenge.end());
    sendReply(ZAVAGENT_HELLO, id, out);
}

const char kNoKey[] =
    "the module has no station key: it answers nothing but HELLO (give it one: keb_module --key-file or "
    "ZAV_STATION_KEY_FILE)";

/* The client's challenge and proof of its HELLO's challenge; answered with
 * the agent's proof of the client's. One try per challenge. */
void auth(uint32_t id, Reader *r)
{
    if (station.key.empty()) return sendError(id, kNoKey);
    if (r->n - r->at != ZAVAGENT_NONCE_BYTES + ZAVAGENT_PROOF_BYTES)
        return sendError(id, "an AUTH holds a 32-byte challenge and a 32-byte proof");
    if (session.challenge.empty()) return sendError(id, "an AUTH answers a HELLO's challenge: send HELLO first");
    std::string theirs(reinterpret_cast<const char *>(r->p + r->at), ZAVAGENT_NONCE_BYTES);
    std::string proof(reinterpret_cast<const char *>(r->p + r->at + ZAVAGENT_NONCE_BYTES), ZAVAGENT_PROOF_BYTES);
    std::string mine = session.challenge;
    session.challenge.clear();
    if (!keblink::sameProof(proof, keblink::stationProof(station.key, "client", mine, theirs)))
        return sendError(id, "the client's proof does not match the station key");
    session.authenticated = true;
    std::string answer = keblink::stationProof(station.key, "agent", theirs, mine);
    sendReply(ZAVAGENT_AUTH, id, std::vector<unsigned char>(answer.begin(), answer.end()));
}

void list(uint32_t id, Reader *r)
{
    if (r->at != r->n) return sendError(id, "a LIST holds nothing");
    std::vector<unsigned char> out;
    int n = testCount();
    putUint(&out, static_cast<uint32_t>(n), 4);
    for (int i = 0; i < n; i++) {
        putText(&out, zavDirectory[i]->name);
        putMaybeText(&out, zavDirectory[i]->desc);
        putUint(&out, zavDirectoryDrivesBoard[i] != 0 ? 1 : 0, 1);
    }
    sendReply(ZAVAGENT_LIST, id, out);
}

void describe(uint32_t id, Reader *r)
{
    std::string name = getText(r);
    if (!r->ok || r->at != r->n) return sendError(id, "a DESCRIBE holds a test's name alone");
    ZAV_DESCRIPTOR *d = findTest(name);
    if (d == nullptr) return sendError(id, "no test \"" + name + "\" in the module's directory");
    std::vector<unsigned char> out;
    putText(&out, d->name);
    putMaybeText(&out, d->desc);
    putUint(&out, static_cast<uint32_t>(d->majorVersion), 4);
    putUint(&out, static_cast<uint32_t>(d->minorVersion), 4);
    putUint(&out, d->fpgaDependencies, 4);
    putUint(&out, static_cast<uint32_t>(d->nParams), 4);
    int n = paramCount(d);
    putUint(&out, static_cast<uint32_t>(n), 4);
    for (int i = 0; i < n; i++) {
        const ZAV_PARAM *p = &d->params[i];
        putText(&out, p->name);
        putMaybeText(&out, p->class_);
        putMaybeText(&out, p->type);
        putMaybeText(&out, p->maxValue);
        putMaybeText(&out, p->minValue);
        putMaybeText(&out, p->defValue);
        putMaybeText(&out, p->arraySize);
        putUint(&out, p->arrayLength, 4);
    }
    sendReply(ZAVAGENT_DESCRIBE, id, out);
}

/* ---- RUN ---- */

/* A bound text as a number; false for null or "" (no bound). *bad is set
 * when the text is not a decimal number. */
bool boundOf(const char *text, long long *value, bool *bad)
{
    if (text == nullptr || text[0] == '\0') return false;
    char *end = nullptr;
    errno = 0;
    *value = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') *bad = true;
    return !*bad;
}

/* Checks a stored number against the parameter's bounds as the host runner
 * reads them: where the lower bound is negative the value is a signed
 * 32-bit quantity, else an unsigned one. "" when it lies inside. */
std::string checkNumber(const ZAV_PARAM *p, uint32_t stored)
{
    long long lo = 0, hi = 0;
    bool bad = false;
    bool hasLo = boundOf(p->minValue, &lo, &bad);
    bool hasHi = boundOf(p->maxValue, &hi, &bad);
    if (bad) return std::string("the declaration's bounds of \"") + p->name + "\" are not numbers";
    bool isSigned = hasLo && lo < 0;
    long long v = isSigned ? static_cast<long long>(static_cast<int32_t>(stored)) : static_cast<long long>(stored);
    if ((hasLo && v < lo) || (hasHi && v > hi))
        return std::string("\"") + p->name + "\" = " + std::to_string(v) + " lies outside its bounds";
    return std::string();
}

/* What a run needs beside the records: the input texts and the output
 * buffers the records point into while the test runs. */
struct RunBuffers {
    std::vector<std::string> texts;
    std::vector<std::vector<char>> strings;
    std::vector<std::vector<uint32_t>> arrays;
};

/* Reads the inputs of a RUN into the records; "" when every input of the
 * table was given once with a value of its kind inside its bounds. */
std::string writeInputs(ZAV_DESCRIPTOR *d, Reader *r, RunBuffers *buf)
{
    int n = paramCount(d);
    std::vector<bool> given(static_cast<size_t>(n), false);
    uint32_t count = getUint(r, 4);
    if (count > static_cast<uint32_t>(n)) return "more inputs than " + std::string(d->name) + " has parameters";
    /* Reserved, so that the texts the records point into never move. */
    buf->texts.reserve(count);
    for (uint32_t i = 0; i < count && r->ok; i++) {
        std::string name = getText(r);
        uint32_t kind = getUint(r, 1);
        uint32_t number = 0;
        std::string text;
        if (kind == ZAVAGENT_VALUE_BOOLEAN) number = getUint(r, 1);
        if (kind == ZAVAGENT_VALUE_NUMBER) number = getUint(r, 4);
        if (kind == ZAVAGENT_VALUE_TEXT) text = getText(r);
        if (!r->ok) break;
        int at = 0;
        while (at < n && name != d->params[at].name) at++;
        if (at == n) return "no parameter \"" + name + "\" in " + d->name;
        ZAV_PARAM *p = &d->params[at];
        if (!isInput(p)) return "\"" + name + "\" is an output";
        if (given[static_cast<size_t>(at)]) return "\"" + name + "\" is given twice";
        given[static_cast<size_t>(at)] = true;
        ParamKind pk = kindOf(p);
        bool fits = (pk == kBoolean && kind == ZAVAGENT_VALUE_BOOLEAN && number <= 1) ||
                    ((pk == kUnsignedInt || pk == kUnsignedLong) && kind == ZAVAGENT_VALUE_NUMBER) ||
                    (pk == kString && kind == ZAVAGENT_VALUE_TEXT && text.find('\0') == std::string::npos);
        if (!fits) return "\"" + name + "\" is given a value that is not a " + (p->type ? p->type : "value");
        if (pk == kUnsignedInt || pk == kUnsignedLong) {
            std::string why = checkNumber(p, number);
            if (!why.empty()) return why;
        }
        if (pk == kBoolean) p->value.boolValue = static_cast<BOOLEAN>(number);
        if (pk == kUnsignedInt) p->value.intValue = number;
        if (pk == kUnsignedLong) p->value.longValue = number;
        if (pk == kString) {
            buf->texts.push_back(text);
            p->value.charValue = &buf->texts.back()[0];
        }
    }
    if (!r->ok || r->at != r->n) return "a RUN cut short or with bytes left over";
    for (int i = 0; i < n; i++)
        if (isInput(&d->params[i]) && kindOf(&d->params[i]) != kIntArray && !given[static_cast<size_t>(i)])
            return std::string("the input \"") + d->params[i].name + "\" is not given";
    return std::string();
}

/* Resets every output and points strings and arrays at zeroed buffers. */
void attachOutputs(ZAV_DESCRIPTOR *d, RunBuffers *buf)
{
    int n = paramCount(d);
    buf->strings.reserve(static_cast<size_t>(n));
    buf->arrays.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        ZAV_PARAM *p = &d->params[i];
        if (isInput(p)) continue;
        switch (kindOf(p)) {
            case kBoolean: p->value.boolValue = 0; break;
            case kUnsignedInt: p->value.intValue = 0; break;
            case kUnsignedLong: p->value.longValue = 0; break;
            case kString:
                buf->strings.emplace_back(ZAVAGENT_STRING_OUTPUT_BYTES, '\0');
                p->value.charValue = buf->strings.back().data();
                break;
            case kIntArray:
                buf->arrays.emplace_back(p->arrayLength > 0 ? p->arrayLength : 1, 0u);
                p->value.intArrayValue = buf->arrays.back().data();
                break;
            case kUnknown: break;
        }
    }
}

/* A text output: bounded by the agent's buffer while it still points
 * there; a text of the test's own is read to its terminator. */
void putTextOutput(std::vector<unsigned char> *out, const char *text, const RunBuffers &buf)
{
    if (text == nullptr) return putMaybeText(out, nullptr);
    for (const std::vector<char> &b : buf.strings) {
        if (text == b.data()) {
            putUint(out, 1, 1);
            return putText(out, text, strnlen(text, ZAVAGENT_STRING_OUTPUT_BYTES));
        }
    }
    putMaybeText(out, text);
}

/* Every output in table order, as its type is carried. */
void putOutputs(std::vector<unsigned char> *out, const ZAV_DESCRIPTOR *d, const RunBuffers &buf)
{
    int n = paramCount(d);
    for (int i = 0; i < n; i++) {
        const ZAV_PARAM *p = &d->params[i];
        if (isInput(p)) continue;
        switch (kindOf(p)) {
            case kBoolean: putUint(out, p->value.boolValue != 0 ? 1 : 0, 1); break;
            case kUnsignedInt: putUint(out, p->value.intValue, 4); break;
            case kUnsignedLong: putUint(out, p->value.longValue, 4); break;
            case kString: putTextOutput(out, p->value.charValue, buf); break;
            case kIntArray:
                putUint(out, p->value.intArrayValue != nullptr ? 1 : 0, 1);
                if (p->value.intArrayValue == nullptr) break;
                putUint(out, p->arrayLength, 4);
                for (uint32_t k = 0; k < p->arrayLength; k++) putUint(out, p->value.intArrayValue[k], 4);
                break;
            case kUnknown: break;
        }
    }
}

/* Leaves no pointer into the agent's buffers in the records. */
void detach(ZAV_DESCRIPTOR *d)
{
    static char empty[] = "";
    int n = paramCount(d);
    for (int i = 0; i < n; i++) {
        ZAV_PARAM *p = &d->params[i];
        ParamKind k = kindOf(p);
        if (k == kIntArray) p->value.intArrayValue = nullptr;
        if (k == kString) p->value.charValue = isInput(p) && p->defValue ? const_cast<char *>(p->defValue) : empty;
    }
}

/* The station's limits on a run's inputs: a PMT high voltage (an input
 * ..hv_..._volt, a step of one aside) above the highest allowed, or times (inputs ..._sec) that
 * add up to more than a run may take. "" when the run keeps them. */
std::string checkStationLimits(const ZAV_DESCRIPTOR *d)
{
    uint64_t seconds = 0;
    int n = paramCount(d);
    for (int i = 0; i < n; i++) {
        const ZAV_PARAM *p = &d->params[i];
        if (!isInput(p) || kindOf(p) != kUnsignedInt) continue;
        std::string name = p->name;
        uint32_t v = p->value.intValue;
        bool highVoltage =
            name.find("hv_") != std::string::npos && name.ends_with("_volt") && name.find("step") == std::string::npos;
        if (highVoltage && v > station.maxHvVolts)
            return "\"" + name + "\" = " + std::to_string(v) + " V is above the station's high-voltage limit of " +
                   std::to_string(station.maxHvVolts) + " V";
        if (name.ends_with("_sec")) seconds += v;
    }
    if (seconds > station.maxRunSeconds)
        return "the run's times add up to " + std::to_string(seconds) + " s, more than the station's limit of " +
               std::to_string(station.maxRunSeconds) + " s per run";
    return std::string();
}

void run(uint32_t id, Reader *r)
{
    std::string name = getText(r);
    uint32_t onInitZero = getUint(r, 1);
    uint32_t randSeed = getUint(r, 4);
    if (!r->ok) return sendError(id, "a RUN cut short");
    ZAV_DESCRIPTOR *d = findTest(name);
    if (d == nullptr) return sendError(id, "no test \"" + name + "\" in the module's directory");
    if (onInitZero != ZAVAGENT_INIT_ZERO_RUN && onInitZero != ZAVAGENT_INIT_ZERO_SKIP)
        return sendError(id, "a RUN's init rule is 0 or 1, not " + std::to_string(onInitZero));
    for (int i = 0; i < paramCount(d); i++)
        if (kindOf(&d->params[i]) == kUnknown)
            return sendError(id, std::string("\"") + d->params[i].name + "\" has a type the agent does not know");
    RunBuffers buf;
    std::string why = writeInputs(d, r, &buf);
    if (why.empty()) why = checkStationLimits(d);
    if (!why.empty()) {
        detach(d);
        return sendError(id, why);
    }
    attachOutputs(d, &buf);
    clearError();
    srand(randSeed);
    std::vector<unsigned char> out;
    std::string stopped;
    try {
        BOOLEAN init = d->initPt(d);
        d->isInit = 1;
        d->testRunnable = init != 0 ? 1 : 0;
        putUint(&out, init != 0 ? 1 : 0, 1);
        if (init != 0 || onInitZero == ZAVAGENT_INIT_ZERO_RUN) {
            d->passed = d->entryPt(d) != 0 ? 1 : 0;
            putUint(&out, d->passed ? ZAVAGENT_PASS : ZAVAGENT_FAIL, 1);
            putMaybeText(&out, zavErrorMessage());
            putOutputs(&out, d, buf);
        } else {
            putUint(&out, ZAVAGENT_SKIPPED, 1);
            putMaybeText(&out, zavErrorMessage());
        }
        /* A test told to stop between HAL calls has returned: its result
         * is dropped for the stop. */
        if (const char *told = zavStopRequested()) stopped = told;
    } catch (const ZavAgentStop &stop) {
        stopped = stop.why;
    }
    detach(d);
    if (!stopped.empty())
        return sendError(id, "the run of " + name + " was stopped, the board powered down: " + stopped);
    sendReply(ZAVAGENT_RUN, id, out);
}

void handle(int32_t type, const char *body, int32_t len)
{
    Reader r = {reinterpret_cast<const unsigned char *>(body), static_cast<size_t>(len), 0, true};
    uint32_t id = getUint(&r, 4);
    if (!r.ok) return sendError(0, "a request shorter than its 4-byte number");
    if (type == ZAVAGENT_HELLO) return hello(id, &r);
    if (type == ZAVAGENT_AUTH) return auth(id, &r);
    if (station.key.empty()) return sendError(id, kNoKey);
    if (!session.authenticated)
        return sendError(id, "prove the station key first: the module answers nothing but HELLO and AUTH before");
    switch (type) {
        case ZAVAGENT_LIST: return list(id, &r);
        case ZAVAGENT_DESCRIBE: return describe(id, &r);
        case ZAVAGENT_RUN: return run(id, &r);
        default: {
            char text[64];
            snprintf(text, sizeof text, "no request of type 0x%08x", static_cast<uint32_t>(type));
            return sendError(id, text);
        }
    }
}

}  // namespace

void zavAgentConfigure(const ZavAgentStation *s)
{
    station.key.assign(s->key != nullptr ? s->key : "", s->key != nullptr ? s->keyBytes : 0);
    station.maxHvVolts = s->maxHvVolts;
    station.maxRunSeconds = s->maxRunSeconds;
    session = Session();
}

void zavAgentNewClient(void)
{
    session = Session();
}

int zavAgentAuthenticated(void)
{
    return session.authenticated ? 1 : 0;
}

void zavAgentLoop(void)
{
    int32_t type = 0;
    int32_t len = 0;
    static char msg[ZAVAGENT_BODY_BYTES];
    for (;;) {
        if (hal_FPGA_TEST_receive(&type, &len, msg) != 0) continue;
        handle(type, msg, len);
    }
}
