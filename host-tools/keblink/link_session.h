// The readout link between the LYN card (the simulated device) and a KEB
// module (the virtual module), as packets over a reliable byte stream: each
// packet is a linkframe header word (length, kind, sequence number) and its
// data. This is the protocol engine alone; the caller moves the bytes.
//
//   set-up/tear-down (kind 2, no data): each side's first one opens the
//     connection and resets its sequence numbers, its second one ends it.
//   data (kind 0, 1 to kMaxPacketData bytes): numbered 0, 1, 2, ... (16 bits,
//     wrapping) from each side's set-up. A message is one or more data
//     packets: its 8-byte prefix (type and body length, each 32 bits
//     little-endian, the length at most kMaxBody) and its body.
//   control (kind 3): numbered and carried as data, for the module's own
//     control (power, board state) rather than its program; every packet
//     of a control message is of kind 3.
//   acknowledgement (kind 1, no data): names the sender's oldest data packet
//     not yet acknowledged, in order. A side sends at most kWindowPackets data
//     packets ahead of the acknowledgements.
// Anything else (another kind, a packet that is not the one due, a message
// above kMaxBody, an acknowledgement of a packet not waiting for one) is a
// protocol error: nothing is guessed, the connection must be dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "message_limits.h"

namespace keblink {

// Data bytes in one packet: header and data then fill 4096 bytes. A message
// of kMaxBody bytes and its prefix take two packets.
constexpr size_t kMaxPacketData = 4092;
constexpr size_t kMessagePrefixBytes = 8;
// Data packets a side sends ahead of the other's acknowledgements.
constexpr unsigned kWindowPackets = 8;

// Packet kinds on this link, the linkframe kind values (data has none).
enum PacketKind : uint32_t { kPacketData = 0, kPacketAck = 1, kPacketSynFin = 2, kPacketCtrl = 3 };

struct LinkMessage {
    int32_t type = 0;
    std::string body;
    bool control = false;  // for the module's own control, not its program
    bool operator==(const LinkMessage &) const = default;
};

// Appends one packet: its header word and data.
void appendPacket(std::string *out, uint32_t kind, uint16_t seq, const std::string &data = {});

class LinkSession {
public:
    // peer names the other side in error texts ("the device", "the
    // module"). Received messages up to holdLimitBytes are acknowledged as
    // they come; beyond it the acknowledgements wait until take() makes
    // room, so that the peer stops sending.
    LinkSession(const char *peer, size_t holdLimitBytes);

    // Starts a connection: forgets what was received, sequence numbers and
    // packets in flight, and queues the set-up. Messages queued to send stay
    // and are sent from their beginning.
    void connect();
    // Forgets everything, messages queued to send included.
    void clear();
    // Queues the tear-down.
    void close();

    // Takes bytes that came from the peer. False on a protocol error; error()
    // names it and the connection must be dropped.
    bool receive(const char *data, size_t n);
    const std::string &error() const { return error_; }
    // The peer's set-up has come; its tear-down has come.
    bool up() const { return peerUp_; }
    bool peerClosed() const { return peerClosed_; }

    // Messages received and not yet taken, in order.
    bool hasMessage() const { return !held_.empty(); }
    LinkMessage take();
    // Bytes of the held messages, prefix and body.
    size_t heldBytes() const { return heldBytes_; }

    // Queues a message (body at most kMaxBody bytes) for the peer.
    void send(int32_t type, std::string body, bool control = false);
    // Bytes of messages (prefix and body) queued or in flight, not yet
    // acknowledged.
    size_t pendingBytes() const { return pendingBytes_; }

    // Bytes for the transport; wrote(n) drops the first n once written.
    const std::string &output() const { return out_; }
    void wrote(size_t n) { out_.erase(0, n); }

private:
    bool fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    bool takePacket(uint32_t kind, uint16_t seq, const char *data, size_t len);
    bool takeData(uint16_t seq, bool control, const char *data, size_t len);
    bool takeAck(uint16_t seq);
    void sendPackets();
    void sendAcks();

    const char *peer_;
    size_t holdLimit_;
    std::string error_;
    std::string in_;   // bytes of a packet not yet whole
    std::string out_;  // bytes for the transport

    bool peerUp_ = false, peerClosed_ = false;
    uint16_t recvSeq_ = 0;  // the peer's next data packet
    uint16_t ackSeq_ = 0;   // the peer's oldest packet not yet acknowledged
    unsigned unacked_ = 0;  // the peer's packets received, not yet acknowledged
    LinkMessage building_;  // the message being received
    size_t missing_ = 0;    // its body bytes still to come
    bool inMessage_ = false;
    std::deque<LinkMessage> held_;
    size_t heldBytes_ = 0;

    struct Outgoing {
        LinkMessage msg;
        size_t sent = 0;  // bytes of prefix and body already in packets
    };
    std::deque<Outgoing> queue_;
    size_t pendingBytes_ = 0;
    uint16_t sendSeq_ = 0;  // our next data packet
    struct InFlight {
        uint16_t seq;
        size_t bytes;  // of the message's prefix and body
    };
    std::deque<InFlight> inFlight_;
    bool connected_ = false;
};

}  // namespace keblink
