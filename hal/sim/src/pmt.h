// The photomultiplier tube: its gain against the high voltage across it,
// the charge spectrum of one photoelectron, its dark pulses, the transit
// time of its electrons, and the pulse its charge makes at the front-end
// signal input. The voltage comes from the base (hv_base.h).
#ifndef HAL_SIM_PMT_H
#define HAL_SIM_PMT_H

#include <cstdint>

namespace halsim {

class Rng;

class Pmt {
public:
    // Gain at 1200 V and its exponent in the voltage (0.7 per stage of a
    // ten-stage dynode chain); each tube within +/- kGainSpread (uniform).
    static constexpr double kGainAt1200 = 1.35e7;
    static constexpr double kGainExponent = 7.0;
    static constexpr double kGainSpread = 0.05;
    // The anode's pulse reaches the front end through a cable terminated at
    // both ends, ohms, as a Gaussian of this FWHM (the anode pulse and the
    // cable's dispersion), ns.
    static constexpr double kLoadOhms = 25.0;
    static constexpr double kFwhmNs = 23.5;
    // Transit-time spread from photocathode to anode, FWHM, ns: when each of
    // several photoelectrons of one flash arrives (a single pulse's shape
    // does not show it); a 10-inch tube's datasheet-typical figure.
    static constexpr double kTransitSpreadFwhmNs = 3.4;
    // One photoelectron's charge, in units of the spectrum's peak: a
    // Gaussian peak (kPeakFraction of them, relative width kPeakSigma) and
    // the photoelectrons that miss the first dynode's full multiplication,
    // exponential with mean kLowChargeMean.
    static constexpr double kPeakFraction = 0.6;
    static constexpr double kPeakSigma = 0.3;
    static constexpr double kLowChargeMean = 0.12;
    // Dark pulses, Hz: thermionic emission from the photocathode, collected
    // as the voltage rises (kCollectionVolts), and field emission rising
    // steeply above 1200 V (kFieldEmissionVolts per e-fold); each tube
    // within +/- kDarkRateSpread of them (uniform).
    static constexpr double kThermionicHz = 700.0;
    static constexpr double kCollectionVolts = 200.0;
    static constexpr double kFieldEmissionHzAt1200 = 100.0;
    static constexpr double kFieldEmissionVolts = 250.0;
    static constexpr double kDarkRateSpread = 0.25;
    // Electron transit time from the photocathode to the front end at
    // 1200 V, ns; it goes as one over the root of the voltage.
    static constexpr double kTransitNsAt1200 = 60.0;

    // Power-on: builds the tube's gain and dark rate from the board's seed.
    void reset(uint64_t seed);

    // The spectrum's peak amplitude at the signal input with `hvVolts`
    // across the tube, volts.
    double speVolts(double hvVolts) const;
    // Dark pulse rate with `hvVolts` across the tube, Hz.
    double darkRateHz(double hvVolts) const;
    // Transit time with `hvVolts` across the tube, ns.
    double transitNs(double hvVolts) const;

    // One photoelectron's charge in units of the peak, drawn from the spectrum.
    static double drawCharge(Rng &rng);
    // The chance that a photoelectron's charge plus Gaussian noise of rms
    // `noise` clears a level `x` above the baseline (both in peak units):
    // of the spectrum's peak, of its low charges, and of all.
    static double peakChanceAbove(double x, double noise);
    static double lowChanceAbove(double x, double noise);
    static double chanceAbove(double x, double noise);

    // Fault: a dead tube (no gain, no pulses).
    void kill() { dead_ = true; }
    // Fault: a tube with `factor` times its gain (a weak dynode).
    void scaleGain(double factor) { gainFactor_ *= factor; }

private:
    double gainFactor_ = 1.0;
    double darkFactor_ = 1.0;
    bool dead_ = false;
};

}  // namespace halsim

#endif
