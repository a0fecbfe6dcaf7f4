#include "mux/square_clock.h"

#include <cmath>

namespace halsim {

namespace {
// The square wave of `hz` at board time `tNs`: high in the first half of
// each cycle from board time 0, a rising edge itself included (the period,
// 50 ns or 62.5 ns, and the times on its grid are exact in binary, so a
// sample on an edge reads the same every time).
double square(double hz, double tNs)
{
    const double period = 1e9 / hz;
    return std::fmod(tNs, period) < 0.5 * period ? SquareClock::kHighVolts : SquareClock::kLowVolts;
}
}  // namespace

void SquareClock::render(const MuxWindow &w, double *out) const
{
    for (int i = 0; i < w.samples; ++i) out[i] = square(hz_, w.firstSampleNs + i * w.samplePeriodNs);
}

}  // namespace halsim
