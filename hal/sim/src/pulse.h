// A pulse on an analog input of a digitizer: a Gaussian peak in time.
#ifndef HAL_SIM_PULSE_H
#define HAL_SIM_PULSE_H

#include <cmath>

namespace halsim {

struct Pulse {
    double peakNs = 0.0;          // time of the peak after the first sample
    double amplitudeVolts = 0.0;  // height at the front-end signal input
    double fwhmNs = 1.0;          // full width at half maximum
};

// The pulse's voltage at `tNs` after the first sample.
inline double pulseVolts(const Pulse &p, double tNs)
{
    const double x = (tNs - p.peakNs) / p.fwhmNs;
    // 4 ln 2: a Gaussian of unit full width at half maximum.
    return p.amplitudeVolts * std::exp(-2.772588722239781 * x * x);
}

}  // namespace halsim

#endif
