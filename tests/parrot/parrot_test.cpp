// Echo mode's loop, run on each backend (parrot_port.h): every message comes
// back unchanged with its type, in order, one answered before the next is
// received. A hook that throws once the inbox is drained ends the loop.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "parrot.h"
#include "parrot_port.h"

namespace {

using parrottest::Message;

struct InboxDrained {};

class Parrot : public testing::Test {
protected:
    void SetUp() override
    {
        parrottest::freshBackend();
        parrottest::onEmptyInbox([] { throw InboxDrained{}; });
    }
    void TearDown() override { parrottest::onEmptyInbox(nullptr); }

    // Queues the messages, runs the loop until the inbox is drained and
    // returns what it sent.
    static std::vector<Message> echo(const std::vector<Message> &in)
    {
        for (const Message &m : in) parrottest::queue(m);
        EXPECT_THROW(parrotLoop(), InboxDrained);
        return parrottest::takeSent();
    }
};

struct OneMessage {
    const char *name;
    Message message;
};

const OneMessage oneMessage[] = {
    {"empty_body_keeps_its_type", {7, ""}},
    {"one_byte", {1, "x"}},
    {"whole_4096_byte_body", {2, std::string(PARROT_BODY_BYTES, '\xA5')}},
    {"negative_type", {-123456, "neg"}},
    {"zero_bytes_inside", {3, std::string("a\0b\0", 4)}},
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const OneMessage &c, std::ostream *os)
{
    *os << c.name;
}

class ParrotOne : public Parrot, public testing::WithParamInterface<OneMessage> {};

TEST_P(ParrotOne, ComesBackUnchanged)
{
    EXPECT_EQ(echo({GetParam().message}), std::vector<Message>{GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(Cases, ParrotOne, testing::ValuesIn(oneMessage),
                         [](const testing::TestParamInfo<OneMessage> &i) { return i.param.name; });

TEST_F(Parrot, BackToBackMessagesComeBackInOrderWithTheirTypes)
{
    std::vector<Message> in = {{10, "first"}, {20, "second"}, {10, ""}, {30, std::string(4096, 'z')}};
    EXPECT_EQ(echo(in), in);
}

// A message that ends with another's leftover bytes in the buffer comes
// back with its own length only.
TEST_F(Parrot, AShortMessageAfterALongOneCarriesOnlyItsOwnBytes)
{
    std::vector<Message> in = {{1, std::string(4096, 'L')}, {2, "short"}};
    EXPECT_EQ(echo(in), in);
}

// Messages that arrive one at a time: each is answered before the next is
// received.
TEST_F(Parrot, EachMessageIsAnsweredBeforeTheNextIsReceived)
{
    const std::vector<Message> in = {{1, "a"}, {2, "bb"}, {3, "ccc"}};
    size_t given = 0;
    std::vector<Message> sent;
    parrottest::onEmptyInbox([&] {
        std::vector<Message> now = parrottest::takeSent();
        sent.insert(sent.end(), now.begin(), now.end());
        if (sent.size() != given) ADD_FAILURE() << sent.size() << " echoes when message " << given << " is due";
        if (sent.size() != given || given == in.size()) throw InboxDrained{};
        parrottest::queue(in[given++]);
    });
    EXPECT_THROW(parrotLoop(), InboxDrained);
    EXPECT_EQ(sent, in);
}

TEST_F(Parrot, RandomMessagesComeBackByteForByte)
{
    std::mt19937 gen(2024);
    std::uniform_int_distribution<size_t> length(0, PARROT_BODY_BYTES);
    std::vector<Message> in(200);
    for (Message &m : in) {
        m.type = static_cast<int32_t>(gen());
        m.body.resize(length(gen));
        for (char &c : m.body) c = static_cast<char>(gen());
    }
    EXPECT_EQ(echo(in), in);
}

}  // namespace
