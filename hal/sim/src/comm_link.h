// The communications link to the surface. The host side of the virtual
// board queues messages for the board and collects what it sends. A
// receive with nothing queued returns an error after a poll interval
// instead of blocking forever.
#ifndef HAL_SIM_COMM_LINK_H
#define HAL_SIM_COMM_LINK_H

#include <cstdint>
#include <deque>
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
    // Messages kept in each direction; older ones are dropped.
    static constexpr size_t kQueueDepth = 256;
    // Results: 0 success, kNothing no message arrived, kBadArgs invalid.
    static constexpr int32_t kNothing = -1;
    static constexpr int32_t kBadArgs = -2;

    void reset();
    int32_t receive(int32_t *type, int32_t *length, char *buffer);
    int32_t send(int32_t type, int32_t length, const char *buffer);

    // Host side.
    void inject(LinkMessage m);
    bool takeSent(LinkMessage *m);

private:
    std::deque<LinkMessage> inbox_;
    std::deque<LinkMessage> outbox_;
};

}  // namespace halsim

#endif
