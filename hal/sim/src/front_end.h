// The PMT front end: the pedestal DAC sets its DC level through an RC
// filter, a small fraction of the pedestal voltage reaches the signal input,
// and the input carries white noise (and, with a fault, mains hum). Signals
// (pulser, PMT, LED) are handed to the digitizers as pulses.
#ifndef HAL_SIM_FRONT_END_H
#define HAL_SIM_FRONT_END_H

#include <cstdint>

namespace halsim {

class FrontEnd {
public:
    // RC time constant of the filter between the pedestal DAC and the front end.
    static constexpr double kPedestalSettleNs = 10000.0;
    // Fraction of the pedestal DAC voltage that reaches the signal input (a
    // resistive divider): 0.11 x the ATWD channel-0 gain of 5000 counts/V
    // gives 550 counts per volt of pedestal.
    static constexpr double kPedestalDivider = 0.11;
    // The pedestal voltage the channel amplifiers are biased for: 1925 counts.
    static constexpr double kDesignPedestalVolts = 1925 * 5.0 / 4096.0;
    // White noise at the signal input, volts rms: 31 uV, that is 0.6 SPE
    // threshold DAC counts at the discriminator and 0.15 ATWD channel-0 counts.
    static constexpr double kInputNoiseVolts = 31e-6;

    // Power-on reset: settled at `pedestalVolts`, no hum.
    void reset(double pedestalVolts);

    // The pedestal DAC moved to `volts` at board time `nowNs`.
    void setPedestal(double volts, uint64_t nowNs);

    // Pedestal voltage seen by the front end at `nowNs` (after the filter).
    double pedestalVolts(uint64_t nowNs) const;

    // Offset of the signal input at `nowNs` from everything but the pedestal
    // and pulses: mains hum when the hum fault is present, else 0.
    double inputOffsetVolts(uint64_t nowNs) const;

    // Whether the input carries mains hum (a level that changes with time).
    bool hasHum() const { return humVolts_ != 0.0; }

    // Fault: mains pickup of `amplitudeVolts` at `hz` on the signal input,
    // at phase `phase` (radians) at board time 0.
    void addHum(double amplitudeVolts, double hz, double phase)
    {
        humVolts_ = amplitudeVolts;
        humHz_ = hz;
        humPhase_ = phase;
    }

private:
    double from_ = 0.0;
    double target_ = 0.0;
    uint64_t changedNs_ = 0;
    double humVolts_ = 0.0;
    double humHz_ = 0.0;
    double humPhase_ = 0.0;
    // The last level asked for and when: the rate counters ask twice at
    // each step's middle, one discriminator after the other.
    mutable bool memo_ = false;
    mutable uint64_t memoNs_ = 0;
    mutable double memoVolts_ = 0.0;
};

}  // namespace halsim

#endif
