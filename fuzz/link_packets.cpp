// Fuzz target: bytes from the peer of a link session, as the simulated
// device and the virtual module take them, with a message of ours in flight
// so that acknowledgements have something to name. The first byte is the
// size of the pieces the rest comes in (1 to 256 bytes), as a stream
// socket may cut it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    size_t piece = static_cast<size_t>(data[0]) + 1;
    keblink::LinkSession session("the peer", 2 * keblink::kMaxBody);
    session.connect();
    session.send(1, std::string(100, 'x'));
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    for (size_t at = 0; at < size - 1; at += piece) {
        size_t n = size - 1 - at < piece ? size - 1 - at : piece;
        if (!session.receive(bytes + at, n)) break;
        while (session.hasMessage()) session.take();
        session.wrote(session.output().size());
    }
    return 0;
}
