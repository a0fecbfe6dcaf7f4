// Fuzz target: the byte stream a client writes to the simulated device,
// cut into message frames. The first byte is the size of the pieces the
// rest comes in (1 to 256 bytes), as the relay may cut it.
#include <cstddef>
#include <cstdint>

#include "lyn_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    size_t piece = static_cast<size_t>(data[0]) + 1;
    keblink::FrameReader reader;
    keblink::FrameReader::Item item;
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    for (size_t at = 0; at < size - 1; at += piece) {
        reader.feed(bytes + at, size - 1 - at < piece ? size - 1 - at : piece);
        while (reader.next(&item))
            if (item.ok) keblink::encodeFrame(item.frame);
    }
    return 0;
}
