// The contract suite's port to the recording fake.
#include "backend_port.h"
#include "hal_fake/hal_fake.h"

#include <cmath>

namespace contract {

namespace {
constexpr int kSamplesAtwd = 128;
constexpr int kSamplesFadc = 512;
constexpr double kSteadyRateHz = 78000.0;

// Sent messages the host end has taken so far.
size_t g_taken = 0;

// A ramp of `n` samples from `first`, distinct per start.
std::vector<short> ramp(int n, int first)
{
    std::vector<short> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<short>(first + i % 64);
    return v;
}
}  // namespace

void freshBoard()
{
    halfake::reset();
    g_taken = 0;
}

void prepareCapture()
{
    halfake::Capture c;
    for (int slot = 0; slot < 8; ++slot) c.channels[static_cast<size_t>(slot)] = ramp(kSamplesAtwd, 100 * (slot + 1));
    c.fadc = ramp(kSamplesFadc, 50);
    halfake::pushCapture(c);
}

void armCaptureThatNeverCompletes(ULONG mask)
{
    // A capture is there to take, but the readout reports a time-out.
    hal_FPGA_TEST_trigger_disc(mask);
    halfake::pushReturn("hal_FPGA_TEST_readout", -1);
    prepareCapture();
}

bool hostQueue(int32_t type, const std::string &bytes)
{
    halfake::pushMessage({type, bytes});
    return true;
}

std::optional<HostMessage> hostTake()
{
    // The fake keeps every sent message; take them one by one.
    const auto &sent = halfake::sentMessages();
    if (g_taken == sent.size()) return std::nullopt;
    const halfake::Message &m = sent[g_taken++];
    return HostMessage{m.type, m.body};
}

void onEmptyInbox(std::function<void()> hook)
{
    halfake::setOnEmptyInbox(std::move(hook));
}

uint32_t dacHolds(UBYTE channel)
{
    return halfake::dacCount(channel).value_or(0);
}

void driveSteadySpeRate()
{
    halfake::setReturnSource("hal_FPGA_TEST_get_spe_rate", [](const halfake::Call &) {
        return std::llround(kSteadyRateHz * halfake::scalarPeriodMs() / 1000.0);
    });
}

}  // namespace contract
