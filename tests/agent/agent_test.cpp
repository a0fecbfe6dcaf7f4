// The runner's agent on the recording fake: each request gets exactly one
// reply (in chunks when long) or an error reply naming what was wrong, and
// the agent goes on with the next; nothing but HELLO is answered before the
// client proves the station key, and runs keep the station's limits. The
// directory is the product's.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hal_fake/hal_fake.h"
#include "station_key.h"
#include "wire.h"
#include "zav/zav.h"
#include "zavagent.h"

namespace {

using keblink::WireReader;
using keblink::WireWriter;

// Thrown by the hook that SetUp installs when the fake's inbox runs empty. It is how a test gets
// back out of zavAgentLoop once the pushed request has been handled.
struct InboxDrained {};

// What the agent answered one request with.
struct Answer {
    bool error = false;
    // The request number the agent echoes, read from the start of each message; the tests compare
    // it with the number they sent.
    uint32_t id = 0;
    std::string payload;  // the reply's chunks joined, or the error's text
    // Stays 0 for an error reply, which has no chunk header.
    int chunks = 0;
};

const std::string kKey = "a station key of the test's own";

// The station every test but the key's own runs with.
void configure(const std::string &key, uint32_t maxHvVolts = ZAVAGENT_DEFAULT_MAX_HV_VOLTS,
               uint32_t maxRunSeconds = ZAVAGENT_DEFAULT_MAX_RUN_SECONDS)
{
    // The key goes in as pointer and length, so configure("") is how a test sets up a module
    // without a key.
    ZavAgentStation station = {key.data(), key.size(), maxHvVolts, maxRunSeconds};
    zavAgentConfigure(&station);
}

// Fixture that plays the client. SetUp leaves a session whose key is already proved, so a test can
// send LIST, DESCRIBE or RUN at once; a test of the unproved state has to configure again or send
// a new HELLO first.
class Agent : public testing::Test {
protected:
    void SetUp() override
    {
        halfake::reset();
        // Must be in place before authenticate(), whose requests depend on the throw to end the
        // agent's loop.
        halfake::setOnEmptyInbox([] { throw InboxDrained{}; });
        configure(kKey);
        authenticate();
    }
    void TearDown() override { halfake::setOnEmptyInbox(nullptr); }

    // HELLO, then AUTH with the key given: the AUTH's answer.
    Answer authenticate(const std::string &key = kKey)
    {
        WireWriter hello;
        hello.u16(ZAVAGENT_PROTOCOL);
        Answer h = ask(ZAVAGENT_HELLO, 1, hello.out);
        EXPECT_FALSE(h.error) << h.payload;
        // The challenge is the tail of the HELLO reply, so it is cut from the end without parsing
        // the fields before it.
        std::string challenge = h.payload.substr(h.payload.size() - ZAVAGENT_NONCE_BYTES);
        std::string mine = keblink::randomNonce();
        // The client's proof covers the agent's challenge and then its own nonce, under the role
        // "client". The agent's proof below takes the nonces in the other order under the role
        // "agent", so neither side can answer by echoing what it received.
        Answer a = ask(ZAVAGENT_AUTH, 2, mine + keblink::stationProof(key, "client", challenge, mine));
        if (!a.error) {
            // Checked against kKey and not `key`: the agent proves the key it was configured with,
            // whatever the caller passed.
            EXPECT_EQ(a.payload, keblink::stationProof(kKey, "agent", mine, challenge)) << "the agent's proof";
        }
        return a;
    }

    // Sends one request (its number first) and checks that the agent answers
    // with one reply or one error, well formed.
    Answer ask(int32_t type, uint32_t id, const std::string &fields)
    {
        WireWriter body;
        body.u32(id);
        return askRaw(type, body.out + fields);
    }
    Answer askRaw(int32_t type, const std::string &body)
    {
        // The fake keeps the messages of earlier requests, so this count marks where the answer to
        // this request begins.
        size_t before = halfake::sentMessages().size();
        halfake::pushMessage({type, body});
        // The loop takes the pushed message, answers it and asks for the next; the empty inbox
        // then throws. Returning normally, or throwing anything else, fails the test.
        EXPECT_THROW(zavAgentLoop(), InboxDrained);
        const auto &sent = halfake::sentMessages();
        Answer a;
        for (size_t i = before; i < sent.size(); i++) {
            const halfake::Message &m = sent[i];
            EXPECT_LE(m.body.size(), static_cast<size_t>(ZAVAGENT_BODY_BYTES));
            WireReader r(m.body);
            a.id = r.u32();
            if (m.type == ZAVAGENT_ERROR) {
                // An error must be the sole message, so one sent after some chunks of a reply
                // fails here too.
                EXPECT_EQ(sent.size(), before + 1) << "an error and more";
                a.error = true;
                a.payload = r.text();
                EXPECT_TRUE(r.done());
                return a;
            }
            EXPECT_EQ(m.type, type + ZAVAGENT_REPLY);
            EXPECT_EQ(r.u16(), a.chunks) << "chunk number";
            uint16_t last = r.u16();
            // Chunks count from 0 and the flag is set on the final one alone: a reply in three
            // messages carries (0, 0), (1, 0), (2, 1).
            EXPECT_EQ(last, i + 1 == sent.size() ? 1 : 0) << "last flag of chunk " << a.chunks;
            // r.at now stands past the 8 header bytes (number 4, chunk 2, last flag 2); the rest
            // of the body is this chunk's share of the payload.
            a.payload.append(m.body, r.at, std::string::npos);
            a.chunks++;
        }
        EXPECT_GT(a.chunks, 0) << "no answer";
        return a;
    }
};

std::string text(const std::string &s)
{
    WireWriter w;
    w.text(s);
    return w.out;
}

// Walks the directory to its null terminator; nullptr when no descriptor has the name.
ZAV_DESCRIPTOR *descriptorOf(const char *name)
{
    for (ZAV_DESCRIPTOR **d = zavDirectory; *d; d++)
        if (strcmp((*d)->name, name) == 0) return *d;
    return nullptr;
}

TEST_F(Agent, HelloNamesTheProtocolAndTheDirectory)
{
    WireWriter w;
    w.u16(ZAVAGENT_PROTOCOL);
    Answer a = ask(ZAVAGENT_HELLO, 7, w.out);
    ASSERT_FALSE(a.error) << a.payload;
    EXPECT_EQ(a.id, 7u);
    WireReader r(a.payload);
    EXPECT_EQ(r.u16(), ZAVAGENT_PROTOCOL);
    size_t n = 0;
    while (zavDirectory[n]) n++;
    EXPECT_EQ(r.u32(), n);
    EXPECT_EQ(r.text(), "zavagent");
    EXPECT_EQ(r.u8(), 1) << "the module has a key";
    // The nonce differs from one HELLO to the next, so its bytes are skipped; done() then shows
    // that nothing follows it.
    r.at += ZAVAGENT_NONCE_BYTES;
    EXPECT_TRUE(r.done());
}

TEST_F(Agent, ListGivesTheDirectoryInOrder)
{
    Answer a = ask(ZAVAGENT_LIST, 1, "");
    ASSERT_FALSE(a.error) << a.payload;
    WireReader r(a.payload);
    uint32_t n = r.u32();
    for (uint32_t i = 0; i < n; i++) {
        // Stops the test before a count that is too high makes it read past the directory's null
        // terminator.
        ASSERT_NE(zavDirectory[i], nullptr);
        EXPECT_EQ(r.text(), zavDirectory[i]->name);
        EXPECT_EQ(r.maybeText(), std::optional<std::string>(zavDirectory[i]->desc));
        EXPECT_EQ(r.u8(), zavDirectoryDrivesBoard[i]);
    }
    // With the loop above, this proves the count exact: entry n is the terminator, so no test was
    // left out.
    EXPECT_EQ(zavDirectory[n], nullptr);
    EXPECT_TRUE(r.done());
}

// Keeps a null field apart from an empty one, and avoids building a std::string from a null
// pointer, which is undefined.
std::optional<std::string> maybe(const char *s)
{
    return s ? std::optional<std::string>(s) : std::nullopt;
}

TEST_F(Agent, DescribeGivesTheRecordsAsStoredWithNullsKeptApart)
{
    Answer a = ask(ZAVAGENT_DESCRIBE, 2, text("ZavSample"));
    ASSERT_FALSE(a.error) << a.payload;
    ZAV_DESCRIPTOR *d = descriptorOf("ZavSample");
    WireReader r(a.payload);
    EXPECT_EQ(r.text(), d->name);
    EXPECT_EQ(r.maybeText(), maybe(d->desc));
    EXPECT_EQ(static_cast<int32_t>(r.u32()), d->majorVersion);
    EXPECT_EQ(static_cast<int32_t>(r.u32()), d->minorVersion);
    EXPECT_EQ(r.u32(), d->fpgaDependencies);
    EXPECT_EQ(static_cast<int32_t>(r.u32()), d->nParams);
    ASSERT_EQ(r.u32(), 9u);
    for (int i = 0; i < 9; i++) {
        const ZAV_PARAM &p = d->params[i];
        EXPECT_EQ(r.text(), p.name);
        // This order is the order on the wire, so it must change together with the agent's
        // DESCRIBE reply.
        for (const char *field : {p.class_, p.type, p.maxValue, p.minValue, p.defValue, p.arraySize})
            EXPECT_EQ(r.maybeText(), maybe(field)) << p.name;
        EXPECT_EQ(r.u32(), p.arrayLength);
    }
    EXPECT_TRUE(r.done());
}

// The inputs of ZavSample as a RUN carries them.
struct Input {
    std::string name;
    int kind;
    // Carries a boolean as well as a number; ignored for a text.
    uint32_t number;
    std::string text;
};

// Encodes a RUN's fields without checking them, so that the refusal cases can send wrong kinds and
// values. The kind byte decides what follows it: one byte, four bytes or a text.
std::string runFields(const std::string &test, int initRule, const std::vector<Input> &inputs)
{
    WireWriter w;
    w.text(test);
    w.u8(static_cast<uint8_t>(initRule));
    w.u32(7);  // rand's seed
    w.u32(static_cast<uint32_t>(inputs.size()));
    for (const Input &in : inputs) {
        w.text(in.name);
        w.u8(static_cast<uint8_t>(in.kind));
        // One byte and not reduced to 0 or 1, so a boolean of 2 reaches the agent as 2.
        if (in.kind == ZAVAGENT_VALUE_BOOLEAN) w.u8(static_cast<uint8_t>(in.number));
        if (in.kind == ZAVAGENT_VALUE_NUMBER) w.u32(in.number);
        if (in.kind == ZAVAGENT_VALUE_TEXT) w.text(in.text);
    }
    return w.out;
}

// ZavSample's four inputs; Para5 to Para9 are outputs. Para3 sits on its upper bound, as 1001 is
// refused below, and Para4 is the largest 32-bit value.
const std::vector<Input> kSampleInputs = {{"Para1", ZAVAGENT_VALUE_BOOLEAN, 1, ""},
                                          {"Para2", ZAVAGENT_VALUE_TEXT, 0, "apples"},
                                          {"Para3", ZAVAGENT_VALUE_NUMBER, 1000, ""},
                                          {"Para4", ZAVAGENT_VALUE_NUMBER, 0xFFFFFFFFu, ""}};

TEST_F(Agent, RunGivesTheVerdictTheErrorHolderAndEveryOutputInTableOrder)
{
    Answer a = ask(ZAVAGENT_RUN, 3, runFields("ZavSample", ZAVAGENT_INIT_ZERO_RUN, kSampleInputs));
    ASSERT_FALSE(a.error) << a.payload;
    WireReader r(a.payload);
    EXPECT_EQ(r.u8(), 1) << "init result";
    EXPECT_EQ(r.u8(), ZAVAGENT_PASS);
    EXPECT_EQ(r.maybeText(), std::nullopt) << "the error holder";
    EXPECT_EQ(r.u8(), 0) << "Para5";
    EXPECT_EQ(r.maybeText(), std::optional<std::string>("")) << "Para6, the agent's empty buffer";
    EXPECT_EQ(r.u32(), 0u) << "Para7";
    EXPECT_EQ(r.u32(), 0u) << "Para8";
    // An array output is a presence byte, a 32-bit length and then its values. The outputs carry
    // no names, so the reader has to know the table's order.
    ASSERT_EQ(r.u8(), 1) << "Para9 present";
    ASSERT_EQ(r.u32(), 10u);
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(r.u32(), i);
    EXPECT_TRUE(r.done());
    // The records point into nothing of the run's any more.
    ZAV_DESCRIPTOR *d = descriptorOf("ZavSample");
    EXPECT_EQ(d->params[8].value.intArrayValue, nullptr);
    // The run was given "apples"; the record must hold its own default text again afterwards.
    EXPECT_STREQ(d->params[1].value.charValue, "bananas");
}

// A reply longer than a message comes in chunks, each within the body.
TEST_F(Agent, ALongReplyComesInChunks)
{
    ZAV_DESCRIPTOR *d = descriptorOf("wave_floor_glide_kick");
    ASSERT_NE(d, nullptr);
    std::vector<Input> inputs;
    // An empty name ends the parameter table.
    for (int i = 0; d->params[i].name[0]; i++) {
        const ZAV_PARAM &p = d->params[i];
        if (strcmp(p.class_, "input") != 0) continue;
        bool flag = strcmp(p.type, "boolean") == 0;
        std::string def = p.defValue ? p.defValue : "0";
        // Parsed as long long, so that a default above the signed 32-bit range still converts.
        uint32_t v = flag ? (def == "true" ? 1 : 0) : static_cast<uint32_t>(std::stoll(def));
        inputs.push_back({p.name, flag ? ZAVAGENT_VALUE_BOOLEAN : ZAVAGENT_VALUE_NUMBER, v, ""});
    }
    Answer a = ask(ZAVAGENT_RUN, 4, runFields(d->name, ZAVAGENT_INIT_ZERO_RUN, inputs));
    ASSERT_FALSE(a.error) << a.payload;
    // Each chunk spends 8 bytes on its header, so even bodies of 4096 bytes would need a fifth: 4
    // x 4088 = 16352, short of the array's 16384.
    EXPECT_GE(a.chunks, 5) << "a 4096-value array is 16 KiB";
}

struct BadRequest {
    // Becomes part of the test's name, so it must be unique and hold letters, digits and
    // underscores alone, as GoogleTest requires.
    const char *name;
    int32_t type;
    std::string fields;  // after the request number
    // The whole error text, compared exactly: rewording a message in the agent means changing it
    // here.
    std::string why;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's bytes.
[[maybe_unused]] void PrintTo(const BadRequest &c, std::ostream *os)
{
    *os << c.name;
}

// Replaces the sample input of the same name in place, keeping order and count; a name that is not
// among them changes nothing.
std::vector<Input> withInput(Input in)
{
    std::vector<Input> v = kSampleInputs;
    for (Input &x : v)
        if (x.name == in.name) x = in;
    return v;
}

std::string u16(uint16_t v)
{
    WireWriter w;
    w.u16(v);
    return w.out;
}

// The cut offsets follow from the encoding, where a text is a 4-byte length and its bytes.
// "ZavSample" takes 13, the init rule 1 and the seed 4, so substr(0, 18) ends just before the
// input count, which is then replaced by 0xFFFFFFFF. With the count, Para1 starts at 22 and Para2
// at 33, so a cut at 40 falls inside Para2's name.
const BadRequest badRequests[] = {
    {"unknown_type", 0x12345678, "", "no request of type 0x12345678"},
    {"hello_of_another_version", ZAVAGENT_HELLO, u16(1),
     "the agent speaks protocol version 2, not 1: from version 2 a client proves the station key (use the module's "
     "revision of the runner)"},
    {"hello_cut_short", ZAVAGENT_HELLO, "\x01", "a HELLO holds the protocol version (16 bits) alone"},
    {"list_with_bytes", ZAVAGENT_LIST, "x", "a LIST holds nothing"},
    {"describe_of_no_test", ZAVAGENT_DESCRIBE, text("nothing"), "no test \"nothing\" in the module's directory"},
    {"describe_text_cut_short", ZAVAGENT_DESCRIBE, text("ZavSample").substr(0, 6),
     "a DESCRIBE holds a test's name alone"},
    {"run_of_no_test", ZAVAGENT_RUN, runFields("nothing", 0, {}), "no test \"nothing\" in the module's directory"},
    {"run_init_rule_2", ZAVAGENT_RUN, runFields("ZavSample", 2, kSampleInputs), "a RUN's init rule is 0 or 1, not 2"},
    {"run_unknown_parameter", ZAVAGENT_RUN, runFields("ZavSample", 0, {{"Para0", 1, 0, ""}}),
     "no parameter \"Para0\" in ZavSample"},
    {"run_output_given", ZAVAGENT_RUN, runFields("ZavSample", 0, {{"Para7", 1, 0, ""}}), "\"Para7\" is an output"},
    {"run_number_for_a_text", ZAVAGENT_RUN, runFields("ZavSample", 0, withInput({"Para2", 1, 5, ""})),
     "\"Para2\" is given a value that is not a string"},
    {"run_boolean_of_2", ZAVAGENT_RUN, runFields("ZavSample", 0, withInput({"Para1", 0, 2, ""})),
     "\"Para1\" is given a value that is not a boolean"},
    {"run_text_with_a_zero_byte", ZAVAGENT_RUN,
     runFields("ZavSample", 0, withInput({"Para2", 2, 0, std::string("a\0b", 3)})),
     "\"Para2\" is given a value that is not a string"},
    {"run_value_above_its_bound", ZAVAGENT_RUN, runFields("ZavSample", 0, withInput({"Para3", 1, 1001, ""})),
     "\"Para3\" = 1001 lies outside its bounds"},
    {"run_input_twice", ZAVAGENT_RUN,
     runFields("ZavSample", 0, {{"Para3", 1, 1, ""}, {"Para3", 1, 2, ""}, {"Para1", 0, 0, ""}, {"Para4", 1, 0, ""}}),
     "\"Para3\" is given twice"},
    {"run_input_missing", ZAVAGENT_RUN, runFields("ZavSample", 0, {{"Para3", 1, 1, ""}}),
     "the input \"Para1\" is not given"},
    {"run_more_inputs_than_parameters", ZAVAGENT_RUN, runFields("ZavSample", 0, {}).substr(0, 18) + "\xff\xff\xff\xff",
     "more inputs than ZavSample has parameters"},
    {"run_cut_short", ZAVAGENT_RUN, runFields("ZavSample", 0, kSampleInputs).substr(0, 40),
     "a RUN cut short or with bytes left over"},
    {"run_with_bytes_left_over", ZAVAGENT_RUN, runFields("ZavSample", 0, kSampleInputs) + "x",
     "a RUN cut short or with bytes left over"},
};

class AgentRefuses : public Agent, public testing::WithParamInterface<BadRequest> {};

TEST_P(AgentRefuses, WithAnErrorReplyAndServesTheNextRequest)
{
    Answer a = ask(GetParam().type, 99, GetParam().fields);
    EXPECT_TRUE(a.error);
    EXPECT_EQ(a.id, 99u);
    EXPECT_EQ(a.payload, GetParam().why);
    if (GetParam().type == ZAVAGENT_HELLO) authenticate();  // a HELLO starts the session over
    // A LIST straight after shows that the refused request left no bytes or state behind to spoil
    // the next answer.
    Answer next = ask(ZAVAGENT_LIST, 100, "");
    EXPECT_FALSE(next.error) << next.payload;
    EXPECT_EQ(next.id, 100u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentRefuses, testing::ValuesIn(badRequests),
                         [](const testing::TestParamInfo<BadRequest> &i) { return i.param.name; });

// Runs that would pass the station's limits are refused before anything
// runs: a high voltage above the highest allowed, times above a run's.
struct OverLimit {
    const char *name;
    const char *test;
    // Sent in this order, each as a number.
    std::vector<std::pair<std::string, uint32_t>> inputs;
    std::string why;
};

[[maybe_unused]] void PrintTo(const OverLimit &c, std::ostream *os)
{
    *os << c.name;
}

// Each case breaks one limit. The first names hv_min_volt, though hv_max_volt is as high. The
// second keeps its 1200 V under the voltage limit; its sum is 3600 + 10 = 3610 s, to which
// sample_time_ms adds nothing.
const OverLimit overLimits[] = {
    {"ramp_to_2047_V",
     "cathode_supply_climb",
     {{"hv_min_volt", 2047}, {"hv_max_volt", 2047}, {"hv_step_volt", 200}},
     "\"hv_min_volt\" = 2047 V is above the station's high-voltage limit of 1800 V"},
    {"stability_for_an_hour",
     "cathode_supply_steady",
     {{"hv_set_volt", 1200}, {"run_time_sec", 3600}, {"sample_time_ms", 500}, {"init_wait_sec", 10}},
     "the run's times add up to 3610 s, more than the station's limit of 600 s per run"},
};

class AgentLimits : public Agent, public testing::WithParamInterface<OverLimit> {};

TEST_P(AgentLimits, RefuseARunBeyondThem)
{
    std::vector<Input> inputs;
    for (const auto &[name, value] : GetParam().inputs) inputs.push_back({name, ZAVAGENT_VALUE_NUMBER, value, ""});
    Answer a = ask(ZAVAGENT_RUN, 9, runFields(GetParam().test, ZAVAGENT_INIT_ZERO_RUN, inputs));
    EXPECT_TRUE(a.error);
    EXPECT_EQ(a.payload, GetParam().why);
    // The error text alone would not show that the refusal came before the test touched the board;
    // the absence of these two calls does.
    EXPECT_TRUE(halfake::trace({"hal_FPGA_TEST_receive", "hal_FPGA_TEST_send"}).empty()) << "nothing ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentLimits, testing::ValuesIn(overLimits),
                         [](const testing::TestParamInfo<OverLimit> &i) { return i.param.name; });

// Without a key the agent answers HELLO alone; with one, HELLO and AUTH
// until the client proves it, one try per challenge.
TEST_F(Agent, AnswersNothingButHelloBeforeTheKeyIsProved)
{
    const std::string noKey =
        "the module has no station key: it answers nothing but HELLO (give it one: keb_module --key-file or "
        "ZAV_STATION_KEY_FILE)";
    const std::string proveFirst = "prove the station key first: the module answers nothing but HELLO and AUTH before";
    configure("");
    WireWriter hello;
    hello.u16(ZAVAGENT_PROTOCOL);
    Answer h = ask(ZAVAGENT_HELLO, 1, hello.out);
    ASSERT_FALSE(h.error) << h.payload;
    // The key flag is the byte just before the nonce that ends the reply.
    EXPECT_EQ(h.payload[h.payload.size() - ZAVAGENT_NONCE_BYTES - 1], 0) << "no key";
    for (int32_t type : {ZAVAGENT_LIST, ZAVAGENT_DESCRIBE, ZAVAGENT_RUN, ZAVAGENT_AUTH})
        EXPECT_EQ(ask(type, 3, "").payload, noKey) << type;

    configure(kKey);
    // Configuring a key does not prove it: the session SetUp had authenticated is gone.
    EXPECT_EQ(ask(ZAVAGENT_LIST, 4, "").payload, proveFirst);
    EXPECT_EQ(ask(ZAVAGENT_AUTH, 5, std::string(64, 'x')).payload,
              "an AUTH answers a HELLO's challenge: send HELLO first");
    Answer wrong = authenticate("another key of sixteen bytes or more");
    EXPECT_EQ(wrong.payload, "the client's proof does not match the station key");
    EXPECT_EQ(ask(ZAVAGENT_LIST, 6, "").payload, proveFirst);
    // The wrong proof used up its challenge, so this AUTH is refused for want of a HELLO and not
    // for its contents. Another guess costs another HELLO.
    EXPECT_EQ(ask(ZAVAGENT_AUTH, 7, std::string(64, 'x')).payload,
              "an AUTH answers a HELLO's challenge: send HELLO first")
        << "one try per challenge";
    EXPECT_FALSE(authenticate().error);
    EXPECT_EQ(zavAgentAuthenticated(), 1);
    EXPECT_FALSE(ask(ZAVAGENT_LIST, 8, "").error);
    // Drops the proof without touching the key, as the next LIST shows.
    zavAgentNewClient();
    EXPECT_EQ(ask(ZAVAGENT_LIST, 9, "").payload, proveFirst) << "a new client proves the key again";
}

// An error naming a long text fits one message, cut where a character
// starts, its length saying what is kept.
TEST_F(Agent, AnErrorOfALongNameIsCutAtACharacterAndFitsOneMessage)
{
    std::string name;
    while (name.size() < 4080) name += "\xc3\xa9";  // é
    // Kept so that the raw message can be measured below; ask() returns the decoded text alone.
    size_t before = halfake::sentMessages().size();
    Answer a = ask(ZAVAGENT_DESCRIBE, 11, text(name));
    ASSERT_TRUE(a.error);
    const std::string &body = halfake::sentMessages()[before].body;
    EXPECT_LE(body.size(), static_cast<size_t>(ZAVAGENT_BODY_BYTES));
    EXPECT_TRUE(a.payload.starts_with("no test \"\xc3\xa9"));
    // The prefix is 9 bytes and each character 2, so an even rest means no character was split.
    // Uncut, the closing quote and the words after it would add 27 bytes and make the rest odd.
    EXPECT_EQ((a.payload.size() - 9) % 2, 0u) << "whole characters after 'no test \"'";
    // Guards against cutting far more than the message size calls for.
    EXPECT_GT(a.payload.size(), 4000u);
}

TEST_F(Agent, ARequestShorterThanItsNumberIsRefusedUnderNumber0)
{
    Answer a = askRaw(ZAVAGENT_LIST, "ab");
    EXPECT_TRUE(a.error);
    // The number could not be read, so there is none to echo.
    EXPECT_EQ(a.id, 0u);
    EXPECT_EQ(a.payload, "a request shorter than its 4-byte number");
}

// Every cut of a sound RUN, and random bytes under every request type, get
// one answer each and leave the agent serving (the sanitizer build watches
// the reads).
TEST_F(Agent, EveryCutAndRandomBytesGetOneAnswer)
{
    WireWriter id;
    id.u32(5);
    std::string run = id.out + runFields("ZavSample", 0, kSampleInputs);
    // The sound request is 85 bytes: 4 for the number, 22 up to the inputs, then 11, 20, 14 and 14
    // for the four of them. Cuts below 4 bytes lack even the number.
    for (size_t n = 0; n < run.size(); n++) {
        Answer a = askRaw(ZAVAGENT_RUN, run.substr(0, n));
        EXPECT_TRUE(a.error) << "cut at " << n;
    }
    // A fixed seed, and a generator whose output the C++ standard defines, so a failing request
    // comes up again on the next run.
    std::mt19937 gen(3);
    for (int i = 0; i < 300; i++) {
        std::string junk(gen() % 200, '\0');
        for (char &c : junk) c = static_cast<char>(gen());
        // The five request types in turn, 60 requests each. The result is dropped because junk may
        // happen to be well formed; askRaw itself checks that there is one proper answer.
        askRaw(ZAVAGENT_HELLO + static_cast<int32_t>(i % 5), junk);
    }
    // The junk includes HELLOs, which start the session over, so the key has to be proved again
    // before LIST is served.
    authenticate();
    EXPECT_FALSE(ask(ZAVAGENT_LIST, 6, "").error);
}

}  // namespace
