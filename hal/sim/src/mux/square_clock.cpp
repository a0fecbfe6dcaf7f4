// A square-wave clock on a multiplexer input; see square_clock.h.
#include "mux/square_clock.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace halsim {

SquareClock::SquareClock(double hz) : periodNs_(1e9 / hz)
{
    if (!std::isnormal(periodNs_) || periodNs_ < 0.0) return;
    // A period of b significant bits times a quotient below 2^(53 - b) is
    // exact in a double.
    constexpr uint64_t kImplicitBit = uint64_t{1} << 52;
    const uint64_t significand = (std::bit_cast<uint64_t>(periodNs_) & (kImplicitBit - 1)) | kImplicitBit;
    exactQuotients_ = std::ldexp(1.0, std::countr_zero(significand));
}

// The remainder is x - q x period for the whole quotient q, and a remainder
// is always representable: with the product exact, the subtraction gives it
// exactly, as fmod does. The rounded x / period may be the next whole
// number up (never one below), which leaves a negative difference. Where
// the product would round, fmod itself does the work.
double SquareClock::phaseNs(double x) const
{
    const double q = std::floor(x / periodNs_);
    if (!(x >= 0.0) || !(q < exactQuotients_)) return std::fmod(x, periodNs_);
    const double r = x - q * periodNs_;
    return r < 0.0 ? x - (q - 1.0) * periodNs_ : r;
}

// High in the first half of each cycle from board time 0, a rising edge
// itself included. The period (50 ns or 62.5 ns) and the times on its grid
// are exact in binary, so a sample on an edge reads the same every time;
// the window's start is reduced to its phase once (the remainder is
// exact), which keeps the per-sample remainders short.
void SquareClock::render(const MuxWindow &w, double *out) const
{
    const double phase = phaseNs(w.firstSampleNs);
    for (int i = 0; i < w.samples; ++i)
        out[i] = phaseNs(phase + i * w.samplePeriodNs) < 0.5 * periodNs_ ? kHighVolts : kLowVolts;
}

}  // namespace halsim
