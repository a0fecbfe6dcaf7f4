// The backend port of the HAL contract suite: what the shared checks need
// from a backend beyond the HAL itself. Each backend defines these in its
// own port file (fake_port.cpp, sim_port.cpp) and the suite is linked once
// with each, so the same assertions run on both.
#ifndef HAL_CONTRACT_BACKEND_PORT_H
#define HAL_CONTRACT_BACKEND_PORT_H

#include "hal/KEB_MB_types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace contract {

struct HostMessage {
    int32_t type = 0;
    std::string bytes;
    bool operator==(const HostMessage &) const = default;
};

// A fresh board: power-on state, nothing queued, scripted or hooked.
void freshBoard();

// The next capture started delivers a waveform in every ATWD channel, a
// different one in each, and an FADC trace, all 10-bit counts (the board
// does so by itself; the fake is scripted).
void prepareCapture();

// Starts a capture of `mask` that never completes, so that the next
// readout of `mask` times out.
void armCaptureThatNeverCompletes(ULONG mask);

// Host end of the link: queues a message for the board's receive (false
// when refused), and takes the oldest message the board sent.
bool hostQueue(int32_t type, const std::string &bytes);
std::optional<HostMessage> hostTake();

// Runs `hook` when the board's receive finds nothing queued.
void onEmptyInbox(std::function<void()> hook);

// The count DAC `channel` holds now.
uint32_t dacHolds(UBYTE channel);

// Makes the SPE discriminator see a steady 78 kHz of edges and count
// every one of them (no deadtime).
void driveSteadySpeRate();

}  // namespace contract

#endif
