// A square-wave clock on a multiplexer input; see square_clock.h.
#include "mux/square_clock.h"

#include <cmath>

namespace halsim {

// High in the first half of each cycle from board time 0, a rising edge
// itself included. The period (50 ns or 62.5 ns) and the times on its grid
// are exact in binary, so a sample on an edge reads the same every time;
// the window's start is reduced to its phase once (fmod is exact), which
// keeps the per-sample remainders short.
void SquareClock::render(const MuxWindow &w, double *out) const
{
    const double period = 1e9 / hz_;
    const double phase = std::fmod(w.firstSampleNs, period);
    for (int i = 0; i < w.samples; ++i)
        out[i] = std::fmod(phase + i * w.samplePeriodNs, period) < 0.5 * period ? kHighVolts : kLowVolts;
}

}  // namespace halsim
