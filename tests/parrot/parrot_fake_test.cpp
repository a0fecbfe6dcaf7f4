// Echo mode's loop on the recording fake: the exact calls, and results that
// are not looked at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal_fake/hal_fake.h"
#include "parrot.h"

namespace {

struct InboxDrained {};

class ParrotCalls : public testing::Test {
protected:
    void SetUp() override
    {
        halfake::reset();
        halfake::setOnEmptyInbox([] { throw InboxDrained{}; });
    }
    void TearDown() override { halfake::setOnEmptyInbox(nullptr); }
};

// Receive, send the same type and length, receive again: nothing else.
TEST_F(ParrotCalls, StrictlyAlternatesReceiveAndSend)
{
    halfake::pushMessage({5, "abc"});
    halfake::pushMessage({-1, ""});
    EXPECT_THROW(parrotLoop(), InboxDrained);
    EXPECT_EQ(halfake::trace(), (std::vector<std::string>{"hal_FPGA_TEST_receive()", "hal_FPGA_TEST_send(5, 3)",
                                                          "hal_FPGA_TEST_receive()", "hal_FPGA_TEST_send(-1, 0)",
                                                          "hal_FPGA_TEST_receive()"}));
    EXPECT_EQ(halfake::unconsumed(), 0u);
}

// A send that fails does not stop the loop: the next message is received
// and answered.
TEST_F(ParrotCalls, AFailedSendIsNotLookedAt)
{
    halfake::pushMessage({1, "lost"});
    halfake::pushMessage({2, "kept"});
    halfake::pushReturn("hal_FPGA_TEST_send", -2);
    EXPECT_THROW(parrotLoop(), InboxDrained);
    ASSERT_EQ(halfake::sentMessages().size(), 1u);
    EXPECT_EQ(halfake::sentMessages()[0].body, "kept");
}

// The receive refuses a body above 4096 bytes (status -3, length 0) and the
// loop does not look: it answers with an empty message of the type it last
// received. This is why the link in front of the module never delivers
// one (keblink's link refuses such a message before the board's receive).
TEST_F(ParrotCalls, ARefusedReceiveIsAnsweredWithAnEmptyMessageOfTheLastType)
{
    halfake::pushMessage({4, "before"});
    halfake::pushMessage({9, std::string(PARROT_BODY_BYTES + 1, 'x')});
    EXPECT_THROW(parrotLoop(), InboxDrained);
    ASSERT_EQ(halfake::sentMessages().size(), 2u);
    EXPECT_EQ(halfake::sentMessages()[1].type, 4);
    EXPECT_EQ(halfake::sentMessages()[1].body, "");
}

}  // namespace
