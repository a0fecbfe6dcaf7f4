// The runner's agent on the recording fake: each request gets exactly one
// reply (in chunks when long) or an error reply naming what was wrong, and
// the agent goes on with the next. The directory is the product's.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hal_fake/hal_fake.h"
#include "wire.h"
#include "zav/zav.h"
#include "zavagent.h"

namespace {

using keblink::WireReader;
using keblink::WireWriter;

struct InboxDrained {};

// What the agent answered one request with.
struct Answer {
    bool error = false;
    uint32_t id = 0;
    std::string payload;  // the reply's chunks joined, or the error's text
    int chunks = 0;
};

class Agent : public testing::Test {
protected:
    void SetUp() override
    {
        halfake::reset();
        halfake::setOnEmptyInbox([] { throw InboxDrained{}; });
    }
    void TearDown() override { halfake::setOnEmptyInbox(nullptr); }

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
        size_t before = halfake::sentMessages().size();
        halfake::pushMessage({type, body});
        EXPECT_THROW(zavAgentLoop(), InboxDrained);
        const auto &sent = halfake::sentMessages();
        Answer a;
        for (size_t i = before; i < sent.size(); i++) {
            const halfake::Message &m = sent[i];
            EXPECT_LE(m.body.size(), static_cast<size_t>(ZAVAGENT_BODY_BYTES));
            WireReader r(m.body);
            a.id = r.u32();
            if (m.type == ZAVAGENT_ERROR) {
                EXPECT_EQ(sent.size(), before + 1) << "an error and more";
                a.error = true;
                a.payload = r.text();
                EXPECT_TRUE(r.done());
                return a;
            }
            EXPECT_EQ(m.type, type + ZAVAGENT_REPLY);
            EXPECT_EQ(r.u16(), a.chunks) << "chunk number";
            uint16_t last = r.u16();
            EXPECT_EQ(last, i + 1 == sent.size() ? 1 : 0) << "last flag of chunk " << a.chunks;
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
    EXPECT_TRUE(r.done());
}

TEST_F(Agent, ListGivesTheDirectoryInOrder)
{
    Answer a = ask(ZAVAGENT_LIST, 1, "");
    ASSERT_FALSE(a.error) << a.payload;
    WireReader r(a.payload);
    uint32_t n = r.u32();
    for (uint32_t i = 0; i < n; i++) {
        ASSERT_NE(zavDirectory[i], nullptr);
        EXPECT_EQ(r.text(), zavDirectory[i]->name);
        EXPECT_EQ(r.maybeText(), std::optional<std::string>(zavDirectory[i]->desc));
        EXPECT_EQ(r.u8(), zavDirectoryDrivesBoard[i]);
    }
    EXPECT_EQ(zavDirectory[n], nullptr);
    EXPECT_TRUE(r.done());
}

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
    uint32_t number;
    std::string text;
};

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
        if (in.kind == ZAVAGENT_VALUE_BOOLEAN) w.u8(static_cast<uint8_t>(in.number));
        if (in.kind == ZAVAGENT_VALUE_NUMBER) w.u32(in.number);
        if (in.kind == ZAVAGENT_VALUE_TEXT) w.text(in.text);
    }
    return w.out;
}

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
    ASSERT_EQ(r.u8(), 1) << "Para9 present";
    ASSERT_EQ(r.u32(), 10u);
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(r.u32(), i);
    EXPECT_TRUE(r.done());
    // The records point into nothing of the run's any more.
    ZAV_DESCRIPTOR *d = descriptorOf("ZavSample");
    EXPECT_EQ(d->params[8].value.intArrayValue, nullptr);
    EXPECT_STREQ(d->params[1].value.charValue, "bananas");
}

// A reply longer than a message comes in chunks, each within the body.
TEST_F(Agent, ALongReplyComesInChunks)
{
    ZAV_DESCRIPTOR *d = descriptorOf("wave_floor_glide_kick");
    ASSERT_NE(d, nullptr);
    std::vector<Input> inputs;
    for (int i = 0; d->params[i].name[0]; i++) {
        const ZAV_PARAM &p = d->params[i];
        if (strcmp(p.class_, "input") != 0) continue;
        bool flag = strcmp(p.type, "boolean") == 0;
        std::string def = p.defValue ? p.defValue : "0";
        uint32_t v = flag ? (def == "true" ? 1 : 0) : static_cast<uint32_t>(std::stoll(def));
        inputs.push_back({p.name, flag ? ZAVAGENT_VALUE_BOOLEAN : ZAVAGENT_VALUE_NUMBER, v, ""});
    }
    Answer a = ask(ZAVAGENT_RUN, 4, runFields(d->name, ZAVAGENT_INIT_ZERO_RUN, inputs));
    ASSERT_FALSE(a.error) << a.payload;
    EXPECT_GE(a.chunks, 5) << "a 4096-value array is 16 KiB";
}

struct BadRequest {
    const char *name;
    int32_t type;
    std::string fields;  // after the request number
    std::string why;
};

[[maybe_unused]] void PrintTo(const BadRequest &c, std::ostream *os)
{
    *os << c.name;
}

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

const BadRequest badRequests[] = {
    {"unknown_type", 0x12345678, "", "no request of type 0x12345678"},
    {"hello_of_another_version", ZAVAGENT_HELLO, u16(2), "the agent speaks protocol version 1, not 2"},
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
    Answer next = ask(ZAVAGENT_LIST, 100, "");
    EXPECT_FALSE(next.error) << next.payload;
    EXPECT_EQ(next.id, 100u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentRefuses, testing::ValuesIn(badRequests),
                         [](const testing::TestParamInfo<BadRequest> &i) { return i.param.name; });

TEST_F(Agent, ARequestShorterThanItsNumberIsRefusedUnderNumber0)
{
    Answer a = askRaw(ZAVAGENT_LIST, "ab");
    EXPECT_TRUE(a.error);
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
    for (size_t n = 0; n < run.size(); n++) {
        Answer a = askRaw(ZAVAGENT_RUN, run.substr(0, n));
        EXPECT_TRUE(a.error) << "cut at " << n;
    }
    std::mt19937 gen(3);
    for (int i = 0; i < 300; i++) {
        std::string junk(gen() % 200, '\0');
        for (char &c : junk) c = static_cast<char>(gen());
        askRaw(ZAVAGENT_HELLO + static_cast<int32_t>(i % 5), junk);
    }
    EXPECT_FALSE(ask(ZAVAGENT_LIST, 6, "").error);
}

}  // namespace
