// Something on or around the board that makes pulses: the front end's own
// noise crossings, the front-end test pulser, photoelectrons of the PMT,
// the on-board LED, the flasher board, an external pulser. The board keeps
// a list of sources (board_wiring.cpp); the rate counters, the
// discriminator-armed trigger and the capture of a launch ask every source
// in the list the same questions and never name one.
//
// A source answers, at a board time:
// - how many pulses it makes per second, and whether they come on a fixed
//   grid (periodic) or at random (Poisson);
// - the chance that one of its pulses makes a rising edge of a comparator,
//   hence the edges it adds per second (what the rate counters count);
// - the next edge it makes on an armed comparator, and the pulse behind it
//   (what a discriminator-armed trigger fires on and captures);
// - the pulses a trigger makes it put into a capture (a forced trigger with
//   the pulser bit fires the pulser, an LED trigger flashes the LED), and
//   its pulses that fall into a capture's window anyway.
// A source sees the board through the units it was built with, read-only.
#ifndef HAL_SIM_PULSE_SOURCE_H
#define HAL_SIM_PULSE_SOURCE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "comparator.h"
#include "pulse.h"

namespace halsim {

class PulseSource;
class Rng;

// A board time that never comes.
inline constexpr uint64_t kNever = UINT64_MAX;

// What launched a capture.
enum class TriggerKind : uint8_t { Forced, Discriminator, Led };

// One launch of the digitizers that a trigger call armed together: what a
// source needs to put its pulses into the captures.
struct Launch {
    TriggerKind trigger = TriggerKind::Forced;
    uint32_t mask = 0;       // the trigger mask as written (KEB_HAL_TRIGGER_*)
    uint64_t triggerNs = 0;  // board time of the trigger call
    uint64_t launchNs = 0;   // board time the digitizers launched
    // Board time spanned by the launched digitizers' records.
    double fromNs = 0.0;
    double toNs = 0.0;
    // The source whose edge fired a discriminator-armed trigger, else null.
    const PulseSource *firedBy = nullptr;
    // A pulse peaks this long after the rising edge it makes at the
    // discriminators; the trigger launches on that edge, and a pulse a
    // forced trigger fires starts at the launch.
    double edgeToPeakNs = 0.0;
};

class PulseSource {
public:
    virtual ~PulseSource() = default;

    // Name, for reports and the source's own random stream.
    virtual const char *name() const = 0;

    // Pulses per second at `tNs`; 0 while the source is off.
    virtual double rateHz(uint64_t tNs) const;

    // Periodic sources pulse on a fixed grid; the others at random.
    virtual bool periodic() const { return false; }

    // A periodic source's first pulse at or after `tNs`.
    virtual uint64_t nextPulseNs(uint64_t tNs) const;

    // Chance that one pulse at `tNs` makes a rising edge of `c`.
    virtual double edgeProbability(const Comparator &c, uint64_t tNs) const;

    // Rising edges per second on `c` at `tNs`: rate x chance.
    virtual double edgeRateHz(const Comparator &c, uint64_t tNs) const;

    // The first rising edge on armed comparator `c` after `nowNs`, kNever
    // for none. By default a random source's edges are memoryless at
    // edgeRateHz and a periodic source's fall on its grid, each grid pulse
    // making an edge with edgeProbability.
    virtual uint64_t nextEdgeNs(const Comparator &c, uint64_t nowNs, Rng &rng) const;

    // The pulse behind an edge on `c` at `tNs`: its amplitude drawn from the
    // source's spectrum among those that cross the threshold. None for a
    // source whose edges carry no pulse into the capture (noise). The board
    // places it where a pulse that fired the trigger peaks.
    virtual std::optional<Pulse> drawEdgePulse(const Comparator &c, uint64_t tNs, Rng &rng) const;

    // Pulses the launch's trigger makes this source put into the captures,
    // appended to `out` with their peaks in board time.
    virtual void triggerPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const;

    // Pulses of this source that fall into the launch's window whatever
    // the trigger, appended to `out` with their peaks in board time. The
    // pulse that fired a discriminator trigger is already in the capture.
    virtual void windowPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const;
};

}  // namespace halsim

#endif
