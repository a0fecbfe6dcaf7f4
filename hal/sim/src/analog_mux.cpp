#include "analog_mux.h"

#include <cmath>

#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {
// A square wave of `hz` at board time `tNs`, phase 0 at time 0.
double square(double hz, double tNs)
{
    const double cycles = tNs * 1e-9 * hz;
    return cycles - std::floor(cycles) < 0.5 ? AnalogMux::kSquareHighVolts : AnalogMux::kSquareLowVolts;
}
}  // namespace

void AnalogMux::render(double startNs, double periodNs, double biasVolts, double *out) const
{
    double hz = 0.0;
    if (input_ == KEB_HAL_MUX_OSC_OUTPUT) hz = 20.0e6;
    if (input_ == KEB_HAL_MUX_40MHZ_SQUARE) hz = 40.0e6;
    const double offset = kBiasGain * biasVolts;
    for (int i = 0; i < 128; ++i) out[i] = offset + (hz > 0.0 ? square(hz, startNs + i * periodNs) : 0.0);
}

}  // namespace halsim
