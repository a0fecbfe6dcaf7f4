// The communications link to the surface: what each side queues and takes; see comm_link.h.
#include "comm_link.h"

#include <cstring>

namespace halsim {

void CommLink::reset()
{
    inbox_.clear();
    outbox_.clear();
    // The host's hook goes with the messages, so it must be set again after a reset.
    emptyHook_ = nullptr;
}

int32_t CommLink::receive(int32_t *type, int32_t *length, char *buffer)
{
    if (!type || !length || !buffer) return kBadArgs;
    // The hook may inject a message, so the inbox is tested again below; if it throws, no output
    // has been written yet.
    if (inbox_.empty() && emptyHook_) emptyHook_();
    if (inbox_.empty()) {
        *length = 0;
        return kNothing;
    }
    const LinkMessage &m = inbox_.front();
    if (m.bytes.size() > static_cast<size_t>(kMaxPayload)) {
        // The caller's buffer holds kMaxPayload bytes: refuse rather than cut.
        inbox_.pop_front();
        *length = 0;
        // The type is left unwritten, and dropping the message lets the next receive reach the one
        // behind it.
        return kTooLong;
    }
    *type = m.type;
    *length = static_cast<int32_t>(m.bytes.size());
    std::memcpy(buffer, m.bytes.data(), m.bytes.size());
    inbox_.pop_front();
    return 0;
}

int32_t CommLink::send(int32_t type, int32_t length, const char *buffer)
{
    // A null buffer is accepted with length 0, which queues an empty message.
    if (length < 0 || length > kMaxPayload || (length > 0 && !buffer)) return kBadArgs;
    // With 256 messages unread, the 257th send discards the first.
    if (outbox_.size() == kQueueDepth) outbox_.pop_front();
    outbox_.push_back({type, length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string()});
    return 0;
}

bool CommLink::inject(LinkMessage m)
{
    if (inbox_.size() == kQueueDepth) return false;
    inbox_.push_back(std::move(m));
    return true;
}

bool CommLink::takeSent(LinkMessage *m)
{
    if (outbox_.empty()) return false;
    *m = std::move(outbox_.front());
    outbox_.pop_front();
    return true;
}

}  // namespace halsim
