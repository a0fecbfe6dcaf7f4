#include "mux/square_clock.h"

#include <algorithm>
#include <cmath>

namespace halsim {

// Rising edge centred on the start of each cycle, falling edge on its
// middle; between them the level holds.
double SquareClock::volts(double tNs) const
{
    const double period = 1e9 / hz_;
    const double phase = tNs - std::floor(tNs / period) * period;
    // Distance past the nearest rising edge (negative just before it) and
    // past the falling edge.
    const double sinceRise = phase < 0.75 * period ? phase : phase - period;
    const double sinceFall = phase - 0.5 * period;
    const double high = phase < 0.25 * period || phase >= 0.75 * period
                            ? std::clamp(0.5 + sinceRise / kEdgeNs, 0.0, 1.0)
                            : std::clamp(0.5 - sinceFall / kEdgeNs, 0.0, 1.0);
    return kLowVolts + (kHighVolts - kLowVolts) * high;
}

void SquareClock::render(const MuxWindow &w, double *out) const
{
    for (int i = 0; i < w.samples; ++i) out[i] = volts(w.firstSampleNs + i * w.samplePeriodNs);
}

}  // namespace halsim
