// The PMT's high-voltage base: power, HV enable, set point and read-back in
// counts of 0.5 V, the supply's settling, and its identification text.
#ifndef HAL_SIM_HV_BASE_H
#define HAL_SIM_HV_BASE_H

#include <cstdint>
#include <string>

namespace halsim {

class Rng;

class HvBase {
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
