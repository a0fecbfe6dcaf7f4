// The front end's noise crossings; see noise_source.h.
#include "sources/noise_source.h"

#include <cmath>

namespace halsim {

double NoiseSource::edgeProbability(const Comparator &c, uint64_t) const
{
    if (c.dead || c.stuckHigh) return 0.0;
    const double x = (c.thresholdVolts - c.levelVolts) / c.noiseVolts;
    return x * x > kNoCrossingsBeyondSigmaSquared ? 0.0 : std::exp(-0.5 * x * x);
}

}  // namespace halsim
