#include "mux/square_clock.h"

#include <cmath>

namespace halsim {

namespace {
// The square wave of `hz` at board time `tNs`: high in the first half of
// each cycle from board time 0.
double square(double hz, double tNs)
{
    const double cycles = tNs * 1e-9 * hz;
    return cycles - std::floor(cycles) < 0.5 ? SquareClock::kHighVolts : SquareClock::kLowVolts;
}
}  // namespace

void SquareClock::render(const MuxWindow &w, double *out) const
{
    for (int i = 0; i < w.samples; ++i) out[i] = square(hz_, w.firstSampleNs + i * w.samplePeriodNs);
}

}  // namespace halsim
