// Fuzz target: one request to the runner's agent as it comes over the link.
// The first 4 bytes are the message type (little-endian), the rest its
// body. The agent's own loop takes it from the recording fake's inbox and
// answers; the empty inbox after it ends the loop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "hal_fake/hal_fake.h"
#include "zavagent.h"

namespace {

struct InboxDrained {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    int32_t type = 0;
    std::memcpy(&type, data, sizeof type);
    halfake::reset();
    halfake::setOnEmptyInbox([] { throw InboxDrained{}; });
    halfake::pushMessage({type, std::string(reinterpret_cast<const char *>(data) + 4, size - 4)});
    try {
        zavAgentLoop();
    } catch (const InboxDrained &) {
    }
    return 0;
}
