// The device's message stream: frames and their COBS coding; see lyn_stream.h.
#include "lyn_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "wire.h"

namespace keblink {

namespace {

// Bytes of a full COBS block, without its code byte.
constexpr size_t kCobsBlockBytes = 254;

// COBS: each block is a code byte n followed by n - 1 bytes that are not 0;
// a block shorter than 255 stands for its bytes and a 0, except at the end.
// A full block is followed by another, empty at the end.
void cobsEncode(const std::string &raw, std::string *out)
{
    out->reserve(out->size() + raw.size() + raw.size() / kCobsBlockBytes + 2);
    for (size_t at = 0;;) {
        const char *from = raw.data() + at;
        size_t block = std::min(raw.size() - at, kCobsBlockBytes);
        const char *zero = static_cast<const char *>(memchr(from, '\0', block));
        size_t len = zero ? static_cast<size_t>(zero - from) : block;
        out->push_back(static_cast<char>(len + 1));
        out->append(from, len);
        at += len;
        if (zero)
            at++;  // the 0 byte the block stands for
        else if (len < kCobsBlockBytes)
            return;
    }
}

// Decodes one frame without its 0 byte; false when a block runs past the end.
bool cobsDecode(const std::string &enc, std::string *raw)
{
    raw->clear();
    size_t i = 0;
    while (i < enc.size()) {
        size_t code = static_cast<unsigned char>(enc[i]);
        if (i + code > enc.size()) return false;
        raw->append(enc, i + 1, code - 1);
        i += code;
        if (code < 0xFF && i < enc.size()) raw->push_back('\0');
    }
    return true;
}

std::string format(const char *fmt, size_t a, size_t b = 0)
{
    char buf[160];
    snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// Checks a decoded frame and fills item.
void takeFrame(const std::string &raw, FrameReader::Item *item)
{
    if (raw.size() < kFrameHeadBytes) {
        item->why = format("%zu bytes, less than a frame's %zu-byte head", raw.size(), kFrameHeadBytes);
        return;
    }
    WireReader head(raw, 1);
    int32_t type = static_cast<int32_t>(head.u32());
    size_t length = head.u16();
    if (length > kMaxBody) {
        item->why = format("the length field says %zu bytes, more than the largest message's %zu", length, kMaxBody);
        return;
    }
    if (raw.size() != kFrameHeadBytes + length) {
        item->why = format("the length field says %zu bytes but %zu came", length, raw.size() - kFrameHeadBytes);
        return;
    }
    item->ok = true;
    item->frame.kind = static_cast<unsigned char>(raw[0]);
    item->frame.type = type;
    item->frame.body = raw.substr(kFrameHeadBytes);
}

}  // namespace

void encodeFrame(const Frame &frame, std::string *out)
{
    WireWriter raw;
    raw.out.reserve(kFrameHeadBytes + frame.body.size());
    raw.u8(frame.kind);
    raw.u32(static_cast<uint32_t>(frame.type));
    raw.u16(static_cast<uint16_t>(frame.body.size()));
    raw.out += frame.body;
    cobsEncode(raw.out, out);
    out->push_back('\0');
}

std::string encodeFrame(const Frame &frame)
{
    std::string out;
    encodeFrame(frame, &out);
    return out;
}

void FrameReader::feed(const char *data, size_t n)
{
    for (const char *end = data + n; data < end;) {
        const char *zero = static_cast<const char *>(memchr(data, '\0', static_cast<size_t>(end - data)));
        size_t len = static_cast<size_t>((zero ? zero : end) - data);
        cur_.append(data, std::min(len, kMaxFrameBytes - cur_.size()));
        partial_ += len;
        if (!zero) return;
        data = zero + 1;
        if (partial_ > 0) {
            Item item;
            item.bytes = partial_;
            std::string raw;
            if (partial_ >= kMaxFrameBytes)
                item.why =
                    format("%zu bytes, longer than the largest message's frame (%zu)", partial_, kMaxFrameBytes - 1);
            else if (!cobsDecode(cur_, &raw))
                item.why = "its encoding is broken (a block runs past the frame's end)";
            else
                takeFrame(raw, &item);
            ended_.push_back(std::move(item));
        }
        clearPartial();
    }
}

bool FrameReader::next(Item *item)
{
    if (ended_.empty()) return false;
    *item = std::move(ended_.front());
    ended_.pop_front();
    return true;
}

void FrameReader::clearPartial()
{
    cur_.clear();
    partial_ = 0;
}

}  // namespace keblink
