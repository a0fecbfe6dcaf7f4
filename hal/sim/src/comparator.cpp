// A discriminator's comparator: threshold, level and noise; see comparator.h.
#include "comparator.h"

#include <cmath>

namespace halsim {

double Comparator::highProbability() const
{
    if (dead) return 0.0;
    if (stuckHigh) return 1.0;
    // Gaussian tail above the threshold: a level equal to the threshold gives 0.5, one rms below
    // it about 0.16.
    return 0.5 * std::erfc((thresholdVolts - levelVolts) / (noiseVolts * std::sqrt(2.0)));
}

double Comparator::pulseEdgeProbability(double peakVolts, double spreadVolts) const
{
    if (dead || !(peakVolts > 0.0)) return 0.0;
    const double sigma = std::sqrt(noiseVolts * noiseVolts + spreadVolts * spreadVolts);
    const double over = 0.5 * std::erfc((thresholdVolts - levelVolts - peakVolts) / (sigma * std::sqrt(2.0)));
    // The comparator must be low beforehand to make an edge, so stuckHigh gives a factor of 1 - 1
    // = 0.
    return over * (1.0 - highProbability());
}

}  // namespace halsim
