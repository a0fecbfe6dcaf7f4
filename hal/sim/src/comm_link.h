// The communications link to the surface. The host side of the virtual
// board queues messages for the board and collects what it sends. A
// receive with nothing queued first asks the host end (its empty-inbox
// hook) and then returns an error instead of blocking forever.
#ifndef HAL_SIM_COMM_LINK_H
#define HAL_SIM_COMM_LINK_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace halsim {

struct LinkMessage {
    int32_t type = 0;
    std::string bytes;
};

class CommLink {
public:
    // Largest message payload, bytes.
    static constexpr int32_t kMaxPayload = 4096;
    // Board time a receive waits before it reports that nothing arrived.
    static constexpr uint64_t kReceivePollNs = 1'000'000;
    // Messages held in each direction. The host end is refused a message
    // beyond it; the board's sends drop the oldest unread one.
    static constexpr size_t kQueueDepth = 256;
    // Results: 0 success, kNothing no message arrived, kBadArgs invalid,
    // kTooLong a message beyond kMaxPayload refused (and dropped).
    static constexpr int32_t kNothing = -1;
    static constexpr int32_t kBadArgs = -2;
    static constexpr int32_t kTooLong = -3;

    void reset();
    int32_t receive(int32_t *type, int32_t *length, char *buffer);
    int32_t send(int32_t type, int32_t length, const char *buffer);

    // Host side. inject is false when the inbox is full (nothing queued).
    bool inject(LinkMessage m);
    bool takeSent(LinkMessage *m);
    // Runs when a receive finds the inbox empty, before it gives up; it may
    // inject messages or throw to end the receiving program's loop.
    void onEmptyInbox(std::function<void()> hook) { emptyHook_ = std::move(hook); }

private:
    std::deque<LinkMessage> inbox_;
    std::deque<LinkMessage> outbox_;
    std::function<void()> emptyHook_;
};

}  // namespace halsim

#endif
