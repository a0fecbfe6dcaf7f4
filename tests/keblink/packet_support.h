// Link packets built by hand for tests, sound or not: any header word, a
// message's prefix, whole packets.
#pragma once

#include <cstdint>
#include <string>

#include "link_session.h"
#include "linkframe.h"
#include "wire.h"

namespace packettest {

// A header word with any length, kind and sequence number, without data.
inline std::string header(uint32_t len, uint32_t kind, uint16_t seq)
{
    std::string out(LINKFRAME_HEADER_BYTES, '\0');
    linkframe_setLen(out.data(), len);
    linkframe_setFlags(out.data(), kind);
    linkframe_setSeq(out.data(), seq);
    return out;
}

// A message's prefix: its type and a body length, true or not.
inline std::string prefix(int32_t type, uint32_t len)
{
    keblink::WireWriter w;
    w.u32(static_cast<uint32_t>(type));
    w.u32(len);
    return w.out;
}

inline std::string packet(uint32_t kind, uint16_t seq, const std::string &data = {})
{
    std::string out;
    keblink::appendPacket(&out, kind, seq, data);
    return out;
}

}  // namespace packettest
