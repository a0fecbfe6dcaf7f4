// What the echo loop's tests need from a HAL backend beyond the HAL: the
// host end of the link. parrot_test.cpp is built once with each backend's
// port (fake_port.cpp, sim_port.cpp), so the same cases run on both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace parrottest {

struct Message {
    int32_t type = 0;
    std::string body;
    bool operator==(const Message &) const = default;
};

// A fresh board or fake: nothing queued, sent or hooked.
void freshBackend();
// Queues a message for the loop's receive.
void queue(const Message &m);
// Every message the loop sent, in order, taken off the link.
std::vector<Message> takeSent();
// Runs hook when the loop's receive finds nothing queued.
void onEmptyInbox(std::function<void()> hook);

}  // namespace parrottest
