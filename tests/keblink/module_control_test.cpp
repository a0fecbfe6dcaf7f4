// Control messages for the module itself: requests and replies come out as
// they went in, and one cut short or with bytes left over is refused.
#include <gtest/gtest.h>

#include <string>

#include "module_control.h"
#include "wire.h"

namespace {

using keblink::ControlReply;
using keblink::ControlRequest;

// These cases encode a request or reply with the library, decode it again and compare the fields,
// then damage the bytes or the kind and check the exact reason given. The power encoder yields
// only the fields that follow the id, so this helper puts the id in front as a 32-bit word.
// Replies need no such step, because their encoder takes the id itself.
std::string numbered(uint32_t id, const std::string &fields)
{
    keblink::WireWriter w;
    w.u32(id);
    return w.out + fields;
}

TEST(ModuleControl, APowerRequestCarriesItsSeedAndFaults)
{
    ControlRequest r;
    std::string why;
    std::string body = numbered(3, keblink::encodePowerRequest(0xFFFFFFFFFFFFFFFFull, {"a_fault", "b_fault"}));
    ASSERT_TRUE(keblink::decodeControlRequest(keblink::kControlPower, body, &r, &why)) << why;
    EXPECT_EQ(r.id, 3u);
    EXPECT_EQ(r.seed, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(r.faults, (std::vector<std::string>{"a_fault", "b_fault"}));
    // Reuses r, which still holds two faults from the first decode, so an empty list here shows
    // that decoding replaces the old faults.
    ASSERT_TRUE(keblink::decodeControlRequest(keblink::kControlPower, numbered(4, keblink::encodePowerRequest(1, {})),
                                              &r, &why));
    EXPECT_TRUE(r.faults.empty());
}

TEST(ModuleControl, ARequestCutShortOrTooLongOrOfNoKindIsRefused)
{
    ControlRequest r;
    std::string why;
    std::string power = numbered(1, keblink::encodePowerRequest(5, {"x"}));
    EXPECT_FALSE(keblink::decodeControlRequest(keblink::kControlPower, power.substr(0, power.size() - 1), &r, &why));
    EXPECT_EQ(why, "a control request cut short");
    // A board request is complete after its id, which makes the single "x" the surplus.
    EXPECT_FALSE(keblink::decodeControlRequest(keblink::kControlBoard, numbered(1, "x"), &r, &why));
    EXPECT_EQ(why, "a control request with bytes left over");
    EXPECT_FALSE(keblink::decodeControlRequest(9, numbered(1, ""), &r, &why));
    EXPECT_EQ(why, "unknown control request 9");
}

TEST(ModuleControl, RepliesCarryTheBoardOrTheRefusal)
{
    keblink::BoardState s{"sim", 42, {"f1"}, "model 3", "HV-1", "FB-2", 0.125};
    ControlReply reply;
    std::string why;
    ASSERT_TRUE(keblink::decodeControlReply(keblink::encodeControlReply(8, s), &reply, &why)) << why;
    EXPECT_EQ(reply.id, 8u);
    EXPECT_FALSE(reply.refused);
    EXPECT_EQ(reply.state, s);

    // A refusal is still a well-formed reply: decoding returns true, sets refused and puts the
    // refusal's text in why.
    ASSERT_TRUE(
        keblink::decodeControlReply(keblink::encodeControlReply(9, s, "unknown fault profile: x"), &reply, &why));
    EXPECT_TRUE(reply.refused);
    EXPECT_EQ(why, "unknown fault profile: x");

    std::string whole = keblink::encodeControlReply(8, s);
    EXPECT_FALSE(keblink::decodeControlReply(whole.substr(0, whole.size() - 3), &reply, &why));
    EXPECT_EQ(why, "a control reply that is cut short or too long");
}

}  // namespace
