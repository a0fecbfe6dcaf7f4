// The PMT's high-voltage base: power, HV enable, set point and read-back in
// counts of 0.5 V, and its identification text. The output follows the set
// point through the base's DAC and regulator (a transfer error of its own),
// slew-limited and then settling exponentially; on top of it ride the
// regulator's ripple and a slow warm-up drift. The read-back digitises the
// output through a divider with a gain error of its own, plus noise.
#ifndef HAL_SIM_HV_BASE_H
#define HAL_SIM_HV_BASE_H

#include <cstdint>
#include <string>

namespace halsim {

class Rng;

class HvBase {
public:
    static constexpr double kVoltsPerCount = 0.5;
    // Highest set point the base's DAC takes (12-bit: 4095 counts).
    static constexpr uint16_t kMaxCount = 4095;
    // Transfer from set point to output: gain error and offset from base to
    // base (uniform, +/-). Against the ramp test's 10-count limit at 1600 V
    // together with the read-back's gain error below.
    static constexpr double kTransferGainSpread = 2e-4;
    static constexpr double kTransferOffsetVolts = 0.25;
    // The output moves at most this fast, then settles with the time
    // constant (the LED test reads it back 2 s after switching on from 0 V).
    static constexpr double kSlewVoltsPerSecond = 2000.0;
    static constexpr double kSettleSeconds = 0.5;
    // Regulator ripple: amplitude as a fraction of the output, at the
    // oscillator's frequency, which spreads from base to base (+/- fraction).
    static constexpr double kRippleFraction = 1e-4;
    static constexpr double kRippleHz = 25000.0;
    static constexpr double kRippleHzSpread = 0.05;
    // Warm-up drift after the high voltage is switched on: a fraction of the
    // output from base to base (uniform, +/-), approached with this time
    // constant.
    static constexpr double kDriftFraction = 3e-4;
    static constexpr double kDriftSeconds = 30.0;
    // Read-back: divider gain error from base to base (uniform, +/-
    // fraction) and the ADC's noise, counts rms.
    static constexpr double kReadbackGainSpread = 1e-3;
    static constexpr double kReadbackNoise = 0.6;
    // Steps over which integrations follow the output: 1/50 of the settling
    // time constant while it moves; settled after kSettledTaus of it
    // (exp(-40): under a nanovolt at 1.6 kV).
    static constexpr uint64_t kSettlingStepNs = 10'000'000;
    static constexpr double kSettledTaus = 40.0;
    // Steps per cycle of a regulation swing.
    static constexpr double kStepsPerSwing = 33.0;

    // Power-on reset: base off, HV disabled, set point 0, output at 0 V;
    // the base's errors drawn from the seed; faults cleared.
    void reset(uint64_t seed);

    void power(bool on, uint64_t nowNs);
    void enableHv(uint64_t nowNs);
    void setCount(uint16_t count, uint64_t nowNs);
    // The read-back in counts of 0.5 V.
    uint16_t readCount(uint64_t nowNs, Rng &rng) const;
    const char *serial() const { return serial_.c_str(); }

    // High voltage at `nowNs`, volts.
    double volts(uint64_t nowNs) const;
    // The set point the base's DAC holds, counts.
    uint16_t dacCount() const;
    // The set point the base drives while powered with its high voltage
    // enabled, volts; else 0.
    double hvSetPointVolts() const { return powered_ && hvEnabled_ ? dacCount() * kVoltsPerCount : 0.0; }
    // How long from `nowNs` the output may be taken as constant by what
    // integrates over it (the rate counters): kSettlingStepNs while it
    // slews or settles, a 33rd of a regulation swing, else unbounded. The
    // ripple (1e-4 at 25 kHz) and the warm-up drift (3e-4 over 30 s) move
    // the tube's gain by under 0.3 %: they are left out.
    uint64_t steadyStepNs(uint64_t nowNs) const;

    // Faults.
    // DAC data lines shorted high.
    void stickDacBits(uint16_t highMask, uint16_t lowMask = 0)
    {
        stuckHigh_ |= highMask;
        stuckLow_ |= lowMask;
    }
    // The regulator never starts: the output stays at 0 V.
    void killRegulation() { regulationDead_ = true; }
    // The DAC and the read-back ADC share a reference `factor` times its
    // value: the output is `factor` times the set point, and the read-back,
    // through the same reference, shows the set point.
    void scaleReference(double factor)
    {
        transferGain_ *= factor;
        readbackScale_ /= factor;
    }
    // The regulation loop oscillates: the output swings by +/- `volts` at `hz`.
    void oscillate(double volts, double hz)
    {
        oscillationVolts_ = volts;
        oscillationHz_ = hz;
    }
    // The read-back divider reads `factor` times the output.
    void scaleReadback(double factor) { readbackScale_ *= factor; }

private:
    void retarget(uint64_t nowNs);
    // The slew-limited, settling output without ripple or drift.
    double followVolts(uint64_t nowNs) const;

    bool powered_ = false;
    bool hvEnabled_ = false;
    uint16_t setCount_ = 0;
    double from_ = 0.0;
    double target_ = 0.0;
    uint64_t changedNs_ = 0;
    uint64_t enabledNs_ = 0;
    double transferGain_ = 1.0;
    double transferOffset_ = 0.0;
    double rippleHz_ = kRippleHz;
    double ripplePhase_ = 0.0;
    double drift_ = 0.0;
    double readbackGain_ = 1.0;
    uint16_t stuckHigh_ = 0;
    uint16_t stuckLow_ = 0;
    bool regulationDead_ = false;
    double oscillationVolts_ = 0.0;
    double oscillationHz_ = 0.0;
    double oscillationPhase_ = 0.0;
    double readbackScale_ = 1.0;
    std::string serial_;
};

}  // namespace halsim

#endif
