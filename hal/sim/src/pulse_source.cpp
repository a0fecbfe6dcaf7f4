// What every pulse source shares; see pulse_source.h.
#include "pulse_source.h"

#include <cmath>

#include "rng.h"

namespace halsim {

namespace {
// A wait beyond this many ns is taken as never (it would overflow the clock).
constexpr double kLongestWaitNs = 1e17;
constexpr double kLatestGridNs = 1e18;
}  // namespace

double PulseSource::rateHz(uint64_t) const
{
    return 0.0;
}

uint64_t PulseSource::nextPulseNs(uint64_t) const
{
    return kNever;
}

double PulseSource::edgeProbability(const Comparator &, uint64_t) const
{
    return 0.0;
}

double PulseSource::edgeRateHz(const Comparator &c, uint64_t tNs) const
{
    const double hz = rateHz(tNs);
    return hz > 0.0 ? hz * edgeProbability(c, tNs) : 0.0;
}

uint64_t PulseSource::nextEdgeNs(const Comparator &c, uint64_t nowNs, Rng &rng) const
{
    if (periodic()) {
        const double hz = rateHz(nowNs);
        if (!(hz > 0.0)) return kNever;
        const double p = edgeProbability(c, nowNs);
        if (!(p > 0.0)) return kNever;
        // Grid pulses that miss the threshold before the first that makes it;
        // the edge is on the grid pulse nearest to that many periods on.
        const double skipped = p >= 1.0 ? 0.0 : std::floor(std::log(rng.uniformOpen()) / std::log1p(-p));
        const uint64_t first = nextPulseNs(nowNs);
        if (skipped == 0.0) return first;
        const double near = static_cast<double>(first) + (skipped - 0.5) * 1e9 / hz;
        return near < kLatestGridNs ? nextPulseNs(static_cast<uint64_t>(near)) : kNever;
    }
    const double hz = edgeRateHz(c, nowNs);
    if (!(hz > 0.0)) return kNever;
    const double ns = rng.exponential(1e9 / hz);
    return ns > kLongestWaitNs ? kNever : nowNs + static_cast<uint64_t>(ns);
}

std::optional<Pulse> PulseSource::drawEdgePulse(const Comparator &, uint64_t, Rng &) const
{
    return std::nullopt;
}

void PulseSource::triggerPulses(const Launch &, std::vector<Pulse> &, Rng &) const {}

void PulseSource::windowPulses(const Launch &, std::vector<Pulse> &, Rng &) const {}

}  // namespace halsim
