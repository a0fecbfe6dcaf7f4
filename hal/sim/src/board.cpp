// The board's power-on and its clock.
#include "board.h"

#include <algorithm>

#include "faults.h"
#include "hal/KEB_MB_pld.h"

namespace halsim {

std::unique_ptr<Board> g_board;

namespace {

// Stream keys: the board's sequential random numbers (trigger times,
// counter readings, read-back noise), and the pulses the sources put into
// captures (one stream per launch and source).
constexpr uint64_t kMainSalt = 0xB0A2'D001;
constexpr uint64_t kCaptureSalt = 0xB0A2'D002;
}  // namespace

Board &powerOnDefaultBoard()
{
    g_board = std::make_unique<Board>(kDefaultSeed, std::vector<std::string>{});
    return *g_board;
}

void replaceBoard(uint64_t seed, const std::vector<std::string> &faults)
{
    g_board = std::make_unique<Board>(seed, faults);
}

Board::Board(uint64_t seed, std::vector<std::string> faults)
    : seed_(seed),
      faults_(std::move(faults)),
      rng_(deriveSeed(seed, kMainSalt)),
      captureSeed_(deriveSeed(seed, kCaptureSalt))
{
    dacs_.reset();
    frontEnd_.reset(dacs_.volts(KEB_HAL_DAC_PMT_FE_PEDESTAL));
    atwd_.reset(seed);
    mux_.reset();
    spe_.reset(0);
    mpe_.reset(0);
    pulser_.reset();
    pmt_.reset(seed);
    base_.reset(seed);
    leds_.reset();
    flasher_.reset(seed);
    fadc_.reset(seed);
    lc_.reset(seed);
    link_.reset();
    wire();
    for (const auto &name : faults_) applyFault(name, *this);
}

// The rate counters are not run here: they catch up when they are read or
// when what they count changes (syncCounters), so that a poll costs the
// same whatever the board is doing. Until the next launch or end of a
// conversion (dueNs_) only the clock moves (advanceTo, inline): a
// completion poll costs a comparison.
void Board::advanceThrough(uint64_t t)
{
    pollMask_ = kNoPoll;
    while (true) {
        uint64_t next = kNever;
        for (const auto &c : capture_)
            if (c.state == CaptureState::Armed && c.launchNs <= t) next = std::min(next, c.launchNs);
        if (next == kNever) break;
        nowNs_ = next;
        launchDue(next);
    }
    nowNs_ = std::max(nowNs_, t);
    for (auto &c : capture_)
        if (c.state == CaptureState::Converting && c.doneNs <= nowNs_) c.state = CaptureState::Ready;
    dueNs_ = kNever;
    for (const auto &c : capture_) {
        if (c.state == CaptureState::Armed) dueNs_ = std::min(dueNs_, c.launchNs);
        if (c.state == CaptureState::Converting) dueNs_ = std::min(dueNs_, c.doneNs);
    }
}

}  // namespace halsim
