// The PMT and its high-voltage base: power, HV enable, set point and
// read-back in counts of 0.5 V, the supply's settling, and the dark pulses
// of a powered tube.
#ifndef HAL_SIM_PMT_BASE_H
#define HAL_SIM_PMT_BASE_H

#include <cstdint>
#include <string>

namespace halsim {

class Rng;

class PmtBase {
public:
    static constexpr double kVoltsPerCount = 0.5;
    // Highest voltage the base can make (its DAC is 12-bit: 4095 counts).
    static constexpr uint16_t kMaxCount = 4095;
    // Time constant of the supply following its set point, seconds.
    static constexpr double kSettleSeconds = 0.5;
    // Read-back: gain error spread from base to base (uniform, +/- fraction)
    // and noise, counts rms.
    static constexpr double kReadbackGainSpread = 0.005;
    static constexpr double kReadbackNoise = 0.6;
    // Dark pulse rate of the tube with HV on, Hz.
    static constexpr double kDarkRateHz = 800.0;
    // Single-photoelectron amplitude at the signal input at 1200 V, volts,
    // and the exponent of the tube's gain in the voltage.
    static constexpr double kSpeVoltsAt1200 = 1.92e-3;
    static constexpr double kGainExponent = 7.0;
    // Relative spread of single-photoelectron amplitudes (Gaussian).
    static constexpr double kSpeSpread = 0.3;
    // Width of a photoelectron pulse at the signal input (FWHM), ns.
    static constexpr double kFwhmNs = 30.0;

    // Power-on reset: base off, HV disabled, set point 0, output at 0 V.
    void reset(uint64_t seed);

    void power(bool on, uint64_t nowNs);
    void enableHv(uint64_t nowNs);
    void setCount(uint16_t count, uint64_t nowNs);
    // The read-back in counts of 0.5 V.
    uint16_t readCount(uint64_t nowNs, Rng &rng) const;
    const char *serial() const { return serial_.c_str(); }

    // High voltage at `nowNs`, volts.
    double volts(uint64_t nowNs) const;
    // Mean single-photoelectron amplitude at `nowNs`, volts at the signal input.
    double speVolts(uint64_t nowNs) const;
    // Dark pulse rate at `nowNs` (0 unless the tube has voltage), Hz.
    double darkRateHz(uint64_t nowNs) const;

private:
    void retarget(uint64_t nowNs);

    bool powered_ = false;
    bool hvEnabled_ = false;
    uint16_t setCount_ = 0;
    double from_ = 0.0;
    double target_ = 0.0;
    uint64_t changedNs_ = 0;
    double readbackGain_ = 1.0;
    std::string serial_;
};

}  // namespace halsim

#endif
