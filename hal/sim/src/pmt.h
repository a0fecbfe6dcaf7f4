// The photomultiplier tube: its gain against the high voltage across it,
// its dark pulses, and the single-photoelectron pulse it delivers at the
// front-end signal input. The voltage comes from the base (hv_base.h).
#ifndef HAL_SIM_PMT_H
#define HAL_SIM_PMT_H

namespace halsim {

class Pmt {
public:
    // Dark pulse rate with voltage on the tube, Hz, and the least voltage
    // that makes any.
    static constexpr double kDarkRateHz = 800.0;
    static constexpr double kDarkFromVolts = 1.0;
    // Single-photoelectron amplitude at the signal input at 1200 V, volts,
    // and the exponent of the tube's gain in the voltage.
    static constexpr double kSpeVoltsAt1200 = 1.92e-3;
    static constexpr double kGainExponent = 7.0;
    // Relative spread of single-photoelectron amplitudes (Gaussian).
    static constexpr double kSpeSpread = 0.3;
    // Width of a photoelectron pulse at the signal input (FWHM), ns.
    static constexpr double kFwhmNs = 30.0;

    // Mean single-photoelectron amplitude at the signal input with
    // `hvVolts` across the tube, volts.
    double speVolts(double hvVolts) const;
    // Dark pulse rate with `hvVolts` across the tube, Hz.
    double darkRateHz(double hvVolts) const;
};

}  // namespace halsim

#endif
