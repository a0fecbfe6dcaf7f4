// The echo loop's port on the recording fake.
#include "hal_fake/hal_fake.h"
#include "parrot_port.h"

namespace parrottest {

namespace {
// Forwards the echo tests' port to the recording fake; taken counts the sent messages already
// handed out, so takeSent returns just the newer ones.
size_t taken = 0;
}

void freshBackend()
{
    halfake::reset();
    // The reset empties the sent list, so the count restarts with it.
    taken = 0;
}

void queue(const Message &m)
{
    halfake::pushMessage({m.type, m.body});
}

std::vector<Message> takeSent()
{
    std::vector<Message> out;
    const auto &sent = halfake::sentMessages();
    for (; taken < sent.size(); taken++) out.push_back({sent[taken].type, sent[taken].body});
    return out;
}

void onEmptyInbox(std::function<void()> hook)
{
    halfake::setOnEmptyInbox(std::move(hook));
}

}  // namespace parrottest
