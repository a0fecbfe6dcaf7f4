// The readout link's packets between the card and a module; see link_session.h.
#include "link_session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "linkframe.h"
#include "wire.h"

namespace keblink {

namespace {

uint32_t headerWord(const char *pkt)
{
    // Copies the header bytes out because WireReader works on a string; pkt must point at a whole
    // header.
    std::string word(pkt, LINKFRAME_HEADER_BYTES);
    return WireReader(word).u32();
}

}  // namespace

// Writes a zeroed header into the end of out, fills in its fields, then adds the data. The
// header's place is kept as an offset, since a growing string may move its buffer.
void appendPacket(std::string *out, uint32_t kind, uint16_t seq, const std::string &data)
{
    size_t at = out->size();
    out->append(LINKFRAME_HEADER_BYTES, '\0');
    linkframe_setLen(out->data() + at, static_cast<uint32_t>(data.size()));
    linkframe_setFlags(out->data() + at, kind);
    linkframe_setSeq(out->data() + at, seq);
    out->append(data);
}

// peer_ is printed with %s in the error texts, so the caller's string must stay valid as long as
// the session.
LinkSession::LinkSession(const char *peer, size_t holdLimitBytes) : peer_(peer), holdLimit_(holdLimitBytes) {}

// Starts the link afresh but keeps the messages still in queue_. They are moved aside first
// because clear() empties the queue.
void LinkSession::connect()
{
    std::deque<Outgoing> queued = std::move(queue_);
    clear();
    for (Outgoing &o : queued) {
        // A message that was partly cut into packets starts again from its prefix, as the new
        // connection knows nothing of the earlier part.
        o.sent = 0;
        pendingBytes_ += kMessagePrefixBytes + o.msg.body.size();
        queue_.push_back(std::move(o));
    }
    connected_ = true;
    // The set-up packet uses number 0 without advancing sendSeq_, so the first data packet is also
    // number 0. Queued packets follow at once, without waiting for the peer's set-up.
    appendPacket(&out_, kPacketSynFin, 0);
    sendPackets();
}

void LinkSession::clear()
{
    error_.clear();
    in_.clear();
    out_.clear();
    peerUp_ = peerClosed_ = false;
    recvSeq_ = ackSeq_ = sendSeq_ = 0;
    unacked_ = 0;
    building_ = {};
    missing_ = 0;
    inMessage_ = false;
    held_.clear();
    heldBytes_ = 0;
    queue_.clear();
    pendingBytes_ = 0;
    inFlight_.clear();
    connected_ = false;
}

void LinkSession::close()
{
    appendPacket(&out_, kPacketSynFin, sendSeq_);
}

// Always returns false, so callers can record the error and return in one statement. The error
// sticks: receive() refuses further input until clear() or connect() resets it.
bool LinkSession::fail(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    error_ = buf;
    return false;
}

// Takes bytes in pieces of any size and handles every whole packet they complete. On an error it
// returns false and sends no acknowledgements, though messages completed earlier stay in held_.
bool LinkSession::receive(const char *data, size_t n)
{
    if (!error_.empty()) return false;
    in_.append(data, n);
    size_t at = 0;
    while (in_.size() - at >= LINKFRAME_HEADER_BYTES) {
        const char *pkt = in_.data() + at;
        uint32_t kind = linkframe_flags(pkt), len = linkframe_len(pkt);
        bool carries = kind == kPacketData || kind == kPacketCtrl;
        if (!carries && kind != kPacketAck && kind != kPacketSynFin) {
            fail("packet header 0x%08x from %s: kind %u is not used on this link", headerWord(pkt), peer_, kind);
            break;
        }
        // The length is checked before waiting for the data, so a bad header fails at once instead
        // of leaving the session waiting for bytes.
        if (carries && (len == 0 || len > kMaxPacketData)) {
            fail("packet header 0x%08x from %s: a %s packet of %u bytes (1 to %zu carry data)", headerWord(pkt), peer_,
                 kind == kPacketCtrl ? "control" : "data", len, kMaxPacketData);
            break;
        }
        if (!carries && len != 0) {
            fail("packet header 0x%08x from %s: %s with %u data bytes (it has none)", headerWord(pkt), peer_,
                 kind == kPacketAck ? "an acknowledgement" : "a set-up or tear-down", len);
            break;
        }
        // An incomplete packet stays in in_ until a later call brings the rest.
        if (in_.size() - at < LINKFRAME_HEADER_BYTES + len) break;
        if (!takePacket(kind, static_cast<uint16_t>(linkframe_seqn(pkt)), pkt + LINKFRAME_HEADER_BYTES, len)) break;
        at += LINKFRAME_HEADER_BYTES + len;
    }
    in_.erase(0, at);
    if (!error_.empty()) return false;
    sendAcks();
    // Acknowledgements just taken may have opened the window for queued packets.
    sendPackets();
    return true;
}

bool LinkSession::takePacket(uint32_t kind, uint16_t seq, const char *data, size_t len)
{
    if (peerClosed_) return fail("a packet from %s after it ended the connection", peer_);
    if (!peerUp_) {
        if (kind != kPacketSynFin)
            return fail("%s sent a packet of kind %u before setting up the connection", peer_, kind);
        // The set-up leaves recvSeq_ at 0, so the peer's first data packet must carry 0 as well.
        if (seq != 0) return fail("%s set up the connection with sequence number %u, not 0", peer_, seq);
        peerUp_ = true;
        return true;
    }
    if (kind == kPacketSynFin) {
        peerClosed_ = true;
        return true;
    }
    return kind == kPacketAck ? takeAck(seq) : takeData(seq, kind == kPacketCtrl, data, len);
}

// Adds one packet to the message being built. Control and data packets share one sequence, but the
// packets of two messages never interleave.
bool LinkSession::takeData(uint16_t seq, bool control, const char *data, size_t len)
{
    if (seq != recvSeq_)
        return fail("packet %u from %s came where packet %u was due: a packet was lost or came out of order", seq,
                    peer_, recvSeq_);
    recvSeq_++;
    // unacked_ counts packets received but not yet acknowledged; exactly kWindowPackets of them is
    // still allowed.
    if (++unacked_ > kWindowPackets)
        return fail("%s sent more than %u packets ahead of the acknowledgements", peer_, kWindowPackets);
    if (!inMessage_) {
        if (len < kMessagePrefixBytes)
            return fail("packet %u from %s starts a message with %zu bytes, less than its %zu-byte prefix", seq, peer_,
                        len, kMessagePrefixBytes);
        std::string prefix(data, kMessagePrefixBytes);
        WireReader fields(prefix);
        int32_t type = static_cast<int32_t>(fields.u32());
        uint32_t length = fields.u32();
        if (length > kMaxBody)
            return fail("packet %u from %s starts a message of %u bytes, more than the largest (%zu)", seq, peer_,
                        length, kMaxBody);
        building_.type = type;
        building_.body.clear();
        building_.control = control;
        missing_ = length;
        inMessage_ = true;
        data += kMessagePrefixBytes;
        len -= kMessagePrefixBytes;
    } else if (control != building_.control)
        return fail("packet %u from %s is a %s packet in the middle of a %s message", seq, peer_,
                    control ? "control" : "data", building_.control ? "control" : "program");
    if (len > missing_)
        return fail("packet %u from %s runs %zu bytes past the end of its message", seq, peer_, len - missing_);
    building_.body.append(data, len);
    missing_ -= len;
    // A message with an empty body is complete with its prefix packet, because missing_ starts at
    // 0.
    if (missing_ == 0) {
        // The size is added before the move, which may leave the body empty.
        heldBytes_ += kMessagePrefixBytes + building_.body.size();
        held_.push_back(std::move(building_));
        building_ = {};
        inMessage_ = false;
    }
    return true;
}

// Each acknowledgement covers one packet, not all up to its number, so it must name the oldest one
// in flight.
bool LinkSession::takeAck(uint16_t seq)
{
    if (inFlight_.empty())
        return fail("%s acknowledged packet %u, but no packet waits for acknowledgement", peer_, seq);
    if (seq != inFlight_.front().seq)
        return fail("%s acknowledged packet %u, but packet %u is the oldest waiting", peer_, seq,
                    inFlight_.front().seq);
    pendingBytes_ -= inFlight_.front().bytes;
    inFlight_.pop_front();
    return true;
}

// Call only when a message is held, as front() on an empty deque is undefined. Removing it may
// bring heldBytes_ under the limit and release delayed acknowledgements.
LinkMessage LinkSession::take()
{
    LinkMessage m = std::move(held_.front());
    held_.pop_front();
    heldBytes_ -= kMessagePrefixBytes + m.body.size();
    sendAcks();
    return m;
}

void LinkSession::send(int32_t type, std::string body, bool control)
{
    // pendingBytes_ covers queued and in-flight bytes, prefixes included; takeAck() lowers it
    // packet by packet.
    pendingBytes_ += kMessagePrefixBytes + body.size();
    queue_.push_back({{type, std::move(body), control}, 0});
    sendPackets();
}

// Cuts queued messages into packets until the window is full. If kMaxPacketData were 1000 and the
// prefix 8, a 1500-byte body would make 1508 bytes: a first packet with 992 body bytes, then one
// of 508 starting at body offset 992.
void LinkSession::sendPackets()
{
    if (!connected_) return;
    while (inFlight_.size() < kWindowPackets && !queue_.empty()) {
        Outgoing &o = queue_.front();
        size_t total = kMessagePrefixBytes + o.msg.body.size();
        size_t chunk = std::min(kMaxPacketData, total - o.sent);
        // A message's first packet holds its whole prefix (chunk is at least
        // kMessagePrefixBytes there), the others body bytes only.
        WireWriter data;
        if (o.sent == 0) {
            data.u32(static_cast<uint32_t>(o.msg.type));
            data.u32(static_cast<uint32_t>(o.msg.body.size()));
            data.out.append(o.msg.body, 0, chunk - kMessagePrefixBytes);
        } else {
            data.out.append(o.msg.body, o.sent - kMessagePrefixBytes, chunk);
        }
        appendPacket(&out_, o.msg.control ? kPacketCtrl : kPacketData, sendSeq_, data.out);
        inFlight_.push_back({sendSeq_, chunk});
        sendSeq_++;
        o.sent += chunk;
        if (o.sent == total) queue_.pop_front();
    }
}

void LinkSession::sendAcks()
{
    if (!connected_) return;
    // Withholding acknowledgements is the flow control: the peer stalls once its window is full. A
    // message still being built is not counted in heldBytes_, so its own size cannot stop it from
    // completing.
    while (unacked_ > 0 && heldBytes_ < holdLimit_) {
        appendPacket(&out_, kPacketAck, ackSeq_++);
        unacked_--;
    }
}

}  // namespace keblink
