// The message stream a client speaks through the simulated LYN device when
// a module is attached (lyndev_sim --module or --link): typed messages of up
// to 4096 bytes as frames in the byte stream, so that they survive the relay
// cutting the stream into device-sized pieces.
//
// A frame is a head and a body, COBS-encoded (so that it holds no 0 byte)
// and followed by one 0 byte:
//   kind    1 byte   'M' a message to or from the module's program, 'C' a
//                    control message to or from the module itself
//                    (module_control.h), 'E' a notice from the device
//   type    4 bytes  the message type, signed, little-endian
//   length  2 bytes  the body's length, little-endian, 0 to 4096
//   body    length bytes
// A 0 byte always ends a frame, so a reader falls into step again at the
// next one whatever came before (a piece left by an earlier connection).
// Empty frames (two 0 bytes in a row) are allowed and ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "message_limits.h"

namespace keblink {
// The head before the body: kind, type and length.
constexpr size_t kFrameHeadBytes = 7;
// The largest encoded frame with its 0 byte: COBS adds a byte per 254.
constexpr size_t kMaxFrameBytes = kFrameHeadBytes + kMaxBody + (kFrameHeadBytes + kMaxBody) / 254 + 1 + 1;

enum FrameKind : unsigned char { kKindMessage = 'M', kKindControl = 'C', kKindNotice = 'E' };

struct Frame {
    unsigned char kind = kKindMessage;
    int32_t type = 0;
    std::string body;
    bool operator==(const Frame &) const = default;
};

// Appends the frame, encoded, and its 0 byte. The body must hold at most
// kMaxBody bytes.
void encodeFrame(const Frame &frame, std::string *out);
std::string encodeFrame(const Frame &frame);

// Cuts a byte stream into frames. Bytes go in with feed(); next() then gives
// each frame that has ended, or says why it is no frame.
class FrameReader {
public:
    struct Item {
        bool ok = false;
        Frame frame;       // when ok
        std::string why;   // when not: what was wrong
        size_t bytes = 0;  // encoded bytes, without the 0 byte
    };

    void feed(const char *data, size_t n);
    // Takes the next ended frame; false when none has ended yet.
    bool next(Item *item);
    bool hasItem() const { return !ended_.empty(); }
    // Bytes of a frame that has not ended yet.
    size_t partialBytes() const { return partial_; }
    // Forgets the frame not yet ended.
    void clearPartial();

private:
    std::string cur_;     // the frame being read, as much as a frame may hold
    size_t partial_ = 0;  // its length so far, also beyond what cur_ keeps
    std::deque<Item> ended_;
};

}  // namespace keblink
