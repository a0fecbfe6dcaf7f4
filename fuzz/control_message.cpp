// Fuzz target: a control message for the module itself, read as the
// virtual module reads a request and as a client reads a reply. The first
// byte is the request's type (a signed byte: 1 power, 2 board, or none of
// them), the rest its body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "module_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string why;
    keblink::ControlRequest request;
    keblink::decodeControlRequest(static_cast<int8_t>(data[0]), body, &request, &why);
    keblink::ControlReply reply;
    keblink::decodeControlReply(body, &reply, &why);
    return 0;
}
