// The readout link's packets between the device and the module: messages
// cross both ways in numbered packets within the window, acknowledged in
// order, and anything out of step is a protocol error naming what came.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link_session.h"
#include "linkframe.h"
#include "packet_support.h"

namespace {

using keblink::LinkMessage;
using keblink::LinkSession;

// The second argument of a session is the number of held bytes at which it stops acknowledging.
// This one must stay above what a test leaves untaken: the wrap test holds 70000 messages of 8
// prefix bytes, 560000 bytes, before it takes any.
constexpr size_t kRoomy = 1 << 20;

// A packet's header fields.
struct Packet {
    // len counts the data alone, without the header, as the step in packets() relies on.
    uint32_t kind, len, seq;
    bool operator==(const Packet &) const = default;
};

// GoogleTest finds this by its name and prints packets with it when a comparison fails.
[[maybe_unused]] void PrintTo(const Packet &p, std::ostream *os)
{
    *os << "{kind " << p.kind << ", len " << p.len << ", seq " << p.seq << "}";
}

// The packets in a stream of whole packets.
std::vector<Packet> packets(const std::string &bytes)
{
    std::vector<Packet> out;
    // Each length field leads to the next header. A tail shorter than a header ends the walk, but
    // a packet's data is not checked to be there, so the bytes must end on a packet boundary.
    for (size_t at = 0; at + LINKFRAME_HEADER_BYTES <= bytes.size();) {
        const char *p = bytes.data() + at;
        out.push_back({linkframe_flags(p), linkframe_len(p), linkframe_seqn(p)});
        at += LINKFRAME_HEADER_BYTES + linkframe_len(p);
    }
    return out;
}

// Takes a session's output.
std::string drain(LinkSession &s)
{
    // The copy is taken before wrote() tells the session that the bytes have gone. Tests that read
    // output() without wrote() only look: the same bytes still go out with the next drain.
    std::string out = s.output();
    s.wrote(out.size());
    return out;
}

// A device's and a module's session wired together.
struct Pair {
    // Each session is given the name of its peer, which is how its error texts call the other
    // side.
    LinkSession device{"the module", kRoomy};
    LinkSession module{"the device", kRoomy};

    // The set-up packets have crossed by the end of the constructor, so a test starts with its
    // first message as data packet 0.
    Pair()
    {
        device.connect();
        module.connect();
        pump();
    }
    // Moves bytes both ways until neither has any to send.
    void pump()
    {
        // Both outputs are drained before either side receives, so a reply made in this round,
        // such as an acknowledgement, travels in the next one. A failed ASSERT leaves pump() only;
        // the calling test runs on.
        while (!device.output().empty() || !module.output().empty()) {
            std::string d = drain(device), m = drain(module);
            ASSERT_TRUE(module.receive(d.data(), d.size())) << module.error();
            ASSERT_TRUE(device.receive(m.data(), m.size())) << device.error();
        }
    }
};

// Empties the session, oldest message first, which also lowers its held bytes.
std::vector<LinkMessage> takeAll(LinkSession &s)
{
    std::vector<LinkMessage> out;
    while (s.hasMessage()) out.push_back(s.take());
    return out;
}

TEST(LinkSession, EachSideSetsUpFirst)
{
    // No peer answers here: a side's own set-up goes out unprompted but does not bring the link up
    // by itself.
    LinkSession s{"the module", kRoomy};
    s.connect();
    EXPECT_EQ(packets(s.output()), (std::vector<Packet>{{keblink::kPacketSynFin, 0, 0}}));
    EXPECT_FALSE(s.up());
}

struct Sizes {
    const char *name;
    size_t body;
    // Data bytes of each expected packet, the message's prefix included: the largest body gives
    // 4096 + 8 = 4104 = 4092 + 12.
    std::vector<uint32_t> packetLens;
};

[[maybe_unused]] void PrintTo(const Sizes &c, std::ostream *os)
{
    *os << c.name;
}

// A message is its 8-byte prefix and its body, in packets of at most 4092
// data bytes: 4084 bytes of body fill one packet, 4085 take two.
const Sizes sizes[] = {
    {"empty", 0, {8}},
    {"one_byte", 1, {9}},
    {"fills_one_packet", 4084, {4092}},
    {"one_byte_more_takes_two", 4085, {4092, 1}},
    {"largest", 4096, {4092, 12}},
};

class LinkSizes : public testing::TestWithParam<Sizes> {};

TEST_P(LinkSizes, AMessageCrossesBothWaysInItsPackets)
{
    Pair p;
    std::string body(GetParam().body, 'b');
    // A changing pattern, zero bytes included, shows data that was shifted or swapped where the
    // packets join, which a body of one repeated letter would hide.
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>(i * 7);
    p.module.send(-9, body);
    std::vector<Packet> sent = packets(p.module.output());
    std::vector<uint32_t> lens;
    for (const Packet &k : sent) {
        EXPECT_EQ(k.kind, keblink::kPacketData);
        // lens.size() is the count of packets seen so far, so numbering must start at 0: the
        // set-up packet, also numbered 0, uses up no data number.
        EXPECT_EQ(k.seq, lens.size());
        lens.push_back(k.len);
    }
    EXPECT_EQ(lens, GetParam().packetLens);
    p.pump();
    EXPECT_EQ(takeAll(p.device), (std::vector<LinkMessage>{{-9, body}}));
    p.device.send(3, body);
    p.pump();
    EXPECT_EQ(takeAll(p.module), (std::vector<LinkMessage>{{3, body}}));
    // Sent bytes stay pending until acknowledged, so 0 on both sides shows that the
    // acknowledgements came back as well as the messages.
    EXPECT_EQ(p.module.pendingBytes(), 0u);
    EXPECT_EQ(p.device.pendingBytes(), 0u);
}

// The case names become parts of test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LinkSizes, testing::ValuesIn(sizes),
                         [](const testing::TestParamInfo<Sizes> &i) { return i.param.name; });

// Control messages travel beside program messages, in packets of their own
// kind, numbered with them, and come out marked.
TEST(LinkSession, ControlMessagesCrossInControlPacketsAndStayMarked)
{
    Pair p;
    p.device.send(1, "program");
    // With its prefix this message has 4104 bytes, so it needs two control packets. They take
    // numbers 1 and 2, after the program message's 0.
    p.device.send(2, std::string(4096, 'c'), true);
    std::vector<Packet> sent = packets(p.device.output());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].kind, keblink::kPacketData);
    EXPECT_EQ(sent[1], (Packet{keblink::kPacketCtrl, 4092, 1}));
    EXPECT_EQ(sent[2], (Packet{keblink::kPacketCtrl, 12, 2}));
    p.pump();
    EXPECT_EQ(takeAll(p.module), (std::vector<LinkMessage>{{1, "program", false}, {2, std::string(4096, 'c'), true}}));
}

// Without acknowledgements a side sends 8 data packets and holds the rest.
TEST(LinkSession, SendsNoMoreThanTheWindowAheadOfTheAcknowledgements)
{
    LinkSession s{"the module", kRoomy};
    s.connect();
    drain(s);
    for (int i = 0; i < 20; i++) s.send(i, "0123456789");
    EXPECT_EQ(packets(drain(s)).size(), keblink::kWindowPackets);
    // All 20 messages count, 360 bytes, although 8 have left: a packet sent but not acknowledged
    // is still pending.
    EXPECT_EQ(s.pendingBytes(), 20u * (8 + 10));
}

// A receiver whose held messages reach its limit acknowledges no more until
// taking them brings it below; the sender stops after its window meanwhile.
TEST(LinkSession, AFullReceiverHoldsBackItsAcknowledgementsUntilTaken)
{
    LinkSession device{"the module", kRoomy};
    // Each message below holds 8 + 12 = 20 bytes, so a limit of 30 is reached by the second one.
    LinkSession module{"the device", 30};
    device.connect();
    module.connect();
    std::string toModule = drain(device), toDevice = drain(module);
    ASSERT_TRUE(module.receive(toModule.data(), toModule.size()));
    ASSERT_TRUE(device.receive(toDevice.data(), toDevice.size()));
    for (int i = 0; i < 12; i++) device.send(i, "twelve bytes");
    toModule = drain(device);
    ASSERT_TRUE(module.receive(toModule.data(), toModule.size())) << module.error();
    // The limit holds back acknowledgements, not packets: the whole window of 8 is accepted, 160
    // bytes against a limit of 30.
    EXPECT_EQ(module.heldBytes(), 8u * 20);
    for (int i = 0; i < 6; i++) module.take();
    EXPECT_EQ(packets(drain(module)).size(), 0u) << "acknowledged with 40 bytes held";
    // The seventh take leaves 20 bytes, below 30, and releases all eight acknowledgements at once,
    // numbered 0 to 7. They open the window for the remaining 12 - 8 = 4 messages.
    module.take();
    toDevice = drain(module);
    std::vector<Packet> acks = packets(toDevice);
    ASSERT_EQ(acks.size(), 8u);
    EXPECT_EQ(acks.back(), (Packet{keblink::kPacketAck, 0, 7}));
    ASSERT_TRUE(device.receive(toDevice.data(), toDevice.size())) << device.error();
    EXPECT_EQ(packets(drain(device)).size(), 4u);
}

// 16-bit sequence numbers wrap and go on.
TEST(LinkSession, SequenceNumbersWrapAfter65535)
{
    Pair p;
    for (int i = 0; i < 70000; i++) {
        p.module.send(i, "");
        // Every message is one packet, so pumping after each eighth one keeps within the window.
        // The last message, 69999, travels as number 69999 - 65536 = 4463.
        if (i % 8 == 7) p.pump();
    }
    p.pump();
    std::vector<LinkMessage> got = takeAll(p.device);
    ASSERT_EQ(got.size(), 70000u);
    EXPECT_EQ(got.back().type, 69999);
}

TEST(LinkSession, ConnectKeepsMessagesQueuedBeforeItAndClearDropsThem)
{
    LinkSession device{"the module", kRoomy};
    device.send(1, "waited");
    EXPECT_TRUE(device.output().empty());
    LinkSession module{"the device", kRoomy};
    device.connect();
    module.connect();
    std::string toModule = drain(device);
    // The waiting message follows the set-up in the same bytes, so it arrives although the device
    // has not yet received the module's set-up.
    ASSERT_TRUE(module.receive(toModule.data(), toModule.size()));
    EXPECT_EQ(takeAll(module), (std::vector<LinkMessage>{{1, "waited"}}));

    device.send(2, "dropped");
    device.clear();
    // The module's acknowledgement of the first message was never delivered, so clear() drops that
    // one along with the second.
    EXPECT_EQ(device.pendingBytes(), 0u);
    device.connect();
    EXPECT_EQ(packets(device.output()).size(), 1u);  // the set-up alone
}

// ---- protocol errors ----

using packettest::header;
using packettest::packet;
using packettest::prefix;

// Must stay above the table of broken streams, which copies it while being built: objects in one
// source file are initialised in the order they are defined.
const std::string kSetUp = packet(keblink::kPacketSynFin, 0);

struct Broken {
    const char *name;
    std::string bytes;  // from the device, to a module that has sent one message
    std::string error;
    // A limit of 0 can never be undercut, so the module acknowledges nothing and a ninth packet
    // overruns the window.
    size_t holdLimit = kRoomy;
};

[[maybe_unused]] void PrintTo(const Broken &c, std::ostream *os)
{
    *os << c.name;
}

// Packets numbered from 0, each a complete message with an empty body, so that only their number
// or count can be at fault.
std::string dataPackets(int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += packet(keblink::kPacketData, static_cast<uint16_t>(i), prefix(i, 0));
    return out;
}

// The quoted header words hold the length in the low 12 bits, the kind in the next 4 and the
// sequence number in the upper 16: length 16, kind 7, number 9 give 0x00097010. Cases made with
// header() alone send no data, so the refusal must come from the header.
const Broken broken[] = {
    {"empty_control_packet", kSetUp + header(0, 3, 0),
     "packet header 0x00003000 from the device: a control packet of 0 bytes (1 to 4092 carry data)"},
    {"control_packet_inside_a_program_message",
     kSetUp + packet(keblink::kPacketData, 0, prefix(1, 4) + "ab") + packet(keblink::kPacketCtrl, 1, "cd"),
     "packet 1 from the device is a control packet in the middle of a program message"},
    {"kind_4", kSetUp + header(0, 4, 0), "packet header 0x00004000 from the device: kind 4 is not used on this link"},
    {"kind_5", kSetUp + header(0, 5, 0), "packet header 0x00005000 from the device: kind 5 is not used on this link"},
    {"kind_6", kSetUp + header(0, 6, 0), "packet header 0x00006000 from the device: kind 6 is not used on this link"},
    {"kind_7", kSetUp + header(16, 7, 9), "packet header 0x00097010 from the device: kind 7 is not used on this link"},
    {"empty_data_packet", kSetUp + header(0, 0, 0),
     "packet header 0x00000000 from the device: a data packet of 0 bytes (1 to 4092 carry data)"},
    {"data_packet_above_4092_seen_before_its_data", kSetUp + header(4093, 0, 0),
     "packet header 0x00000ffd from the device: a data packet of 4093 bytes (1 to 4092 carry data)"},
    {"acknowledgement_with_data", kSetUp + packet(keblink::kPacketAck, 0, "x"),
     "packet header 0x00001001 from the device: an acknowledgement with 1 data bytes (it has none)"},
    {"data_before_the_set_up", packet(keblink::kPacketData, 0, prefix(1, 0)),
     "the device sent a packet of kind 0 before setting up the connection"},
    {"set_up_not_at_0", packet(keblink::kPacketSynFin, 5),
     "the device set up the connection with sequence number 5, not 0"},
    {"lost_packet",
     kSetUp + packet(keblink::kPacketData, 0, prefix(1, 0)) + packet(keblink::kPacketData, 2, prefix(2, 0)),
     "packet 2 from the device came where packet 1 was due: a packet was lost or came out of order"},
    {"packet_twice", kSetUp + dataPackets(1) + packet(keblink::kPacketData, 0, prefix(0, 0)),
     "packet 0 from the device came where packet 1 was due: a packet was lost or came out of order"},
    {"acknowledgement_of_a_packet_not_sent", kSetUp + packet(keblink::kPacketAck, 1),
     "the device acknowledged packet 1, but packet 0 is the oldest waiting"},
    {"acknowledgement_with_nothing_waiting", kSetUp + packet(keblink::kPacketAck, 0) + packet(keblink::kPacketAck, 1),
     "the device acknowledged packet 1, but no packet waits for acknowledgement"},
    {"more_than_the_window", kSetUp + dataPackets(9),
     "the device sent more than 8 packets ahead of the acknowledgements", 0},
    {"message_above_4096", kSetUp + packet(keblink::kPacketData, 0, prefix(1, 4097)),
     "packet 0 from the device starts a message of 4097 bytes, more than the largest (4096)"},
    {"prefix_cut_short", kSetUp + packet(keblink::kPacketData, 0, "abc"),
     "packet 0 from the device starts a message with 3 bytes, less than its 8-byte prefix"},
    {"packet_past_its_message", kSetUp + packet(keblink::kPacketData, 0, prefix(1, 2) + "12345"),
     "packet 0 from the device runs 3 bytes past the end of its message"},
    {"packet_after_the_tear_down", kSetUp + packet(keblink::kPacketSynFin, 0) + dataPackets(1),
     "a packet from the device after it ended the connection"},
};

class LinkBroken : public testing::TestWithParam<Broken> {};

TEST_P(LinkBroken, IsAProtocolErrorThatStays)
{
    LinkSession module{"the device", GetParam().holdLimit};
    module.connect();
    // This leaves packet 0 waiting for acknowledgement, which the two acknowledgement cases depend
    // on.
    module.send(0, "waiting");
    const std::string &b = GetParam().bytes;
    EXPECT_FALSE(module.receive(b.data(), b.size()));
    EXPECT_EQ(module.error(), GetParam().error);
    // After an error even a valid set-up packet is refused, and the first error text stays.
    EXPECT_FALSE(module.receive(kSetUp.data(), kSetUp.size()));
    EXPECT_EQ(module.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkBroken, testing::ValuesIn(broken),
                         [](const testing::TestParamInfo<Broken> &i) { return i.param.name; });

// The same stream fed whole, byte by byte: nothing is taken for a packet
// before all of it has come.
TEST(LinkSession, APacketFedByteByByteIsTakenWhenWhole)
{
    LinkSession module{"the device", kRoomy};
    module.connect();
    std::string bytes = kSetUp + packet(keblink::kPacketData, 0, prefix(5, 3) + "abc");
    for (char c : bytes) {
        // Checked before each byte is fed, so the last check runs with all but the final byte
        // received.
        EXPECT_FALSE(module.hasMessage());
        ASSERT_TRUE(module.receive(&c, 1)) << module.error();
    }
    EXPECT_EQ(takeAll(module), (std::vector<LinkMessage>{{5, "abc"}}));
}

}  // namespace
