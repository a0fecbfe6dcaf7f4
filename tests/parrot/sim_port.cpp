// The echo loop's port on the virtual board.
#include <string>

#include "hal_sim/board_control.h"
#include "parrot_port.h"

namespace parrottest {

void freshBackend()
{
    std::string error;
    halsim::powerOn(halsim::kDefaultSeed, {}, &error);
}

void queue(const Message &m)
{
    halsim::linkInject(m.type, m.body);
}

std::vector<Message> takeSent()
{
    std::vector<Message> out;
    // The same Message is refilled on each pass: linkTakeSent writes the type and body into it,
    // and push_back stores a copy before the next pass overwrites them.
    Message m;
    while (halsim::linkTakeSent(&m.type, &m.body)) out.push_back(m);
    return out;
}

void onEmptyInbox(std::function<void()> hook)
{
    halsim::linkOnEmptyInbox(std::move(hook));
}

}  // namespace parrottest
