// exp() of a decay's exponent, where a settled quantity makes it underflow.
#ifndef HAL_SIM_DECAY_H
#define HAL_SIM_DECAY_H

#include <cmath>

namespace halsim {

// Below this exponent exp() is 0 (it underflows below about -745).
inline constexpr double kDecayGoneExponent = -800.0;

// std::exp(exponent), without the call (and its slow underflow) where the
// result is 0.
inline double decayFactor(double exponent)
{
    return exponent < kDecayGoneExponent ? 0.0 : std::exp(exponent);
}

}  // namespace halsim

#endif
