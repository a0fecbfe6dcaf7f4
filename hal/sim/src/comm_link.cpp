#include "comm_link.h"

#include <cstring>

namespace halsim {

void CommLink::reset()
{
    inbox_.clear();
    outbox_.clear();
}

int32_t CommLink::receive(int32_t *type, int32_t *length, char *buffer)
{
    if (!type || !length || !buffer) return kBadArgs;
    if (inbox_.empty()) return kNothing;
    const LinkMessage &m = inbox_.front();
    *type = m.type;
    *length = static_cast<int32_t>(m.bytes.size());
    std::memcpy(buffer, m.bytes.data(), m.bytes.size());
    inbox_.pop_front();
    return 0;
}

int32_t CommLink::send(int32_t type, int32_t length, const char *buffer)
{
    if (length < 0 || length > kMaxPayload || (length > 0 && !buffer)) return kBadArgs;
    if (outbox_.size() == kQueueDepth) outbox_.pop_front();
    outbox_.push_back({type, std::string(buffer ? buffer : "", static_cast<size_t>(length))});
    return 0;
}

void CommLink::inject(LinkMessage m)
{
    if (m.bytes.size() > static_cast<size_t>(kMaxPayload)) m.bytes.resize(kMaxPayload);
    if (inbox_.size() == kQueueDepth) inbox_.pop_front();
    inbox_.push_back(std::move(m));
}

bool CommLink::takeSent(LinkMessage *m)
{
    if (outbox_.empty()) return false;
    *m = std::move(outbox_.front());
    outbox_.pop_front();
    return true;
}

}  // namespace halsim
