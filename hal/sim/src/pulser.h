// The front-end test pulser: periodic pulses into the signal input, with
// an amplitude DAC and eight repetition rates derived from the FPGA. A
// forced trigger with the pulser bit (8) also fires it once, whether it
// runs or not.
#ifndef HAL_SIM_PULSER_H
#define HAL_SIM_PULSER_H

#include <cstdint>

namespace halsim {

class Pulser {
public:
    // Repetition rates: the FPGA divides the board's 20 MHz clock by 256 x
    // 2^code, 78125 Hz down to 610.35 Hz. The rate table's 78000, 39000,
    // 19500, 9700, 4800, 2400, 1200 and 600 Hz are these rates' names, cut
    // to two digits (9765.6 Hz is "9.7k"). The rate counters' periods come
    // from the same clock, so its tolerance cancels in what they count.
    static constexpr double kClockHz = 20.0e6;
    static constexpr double kTopDivider = 256.0;
    // Amplitude per count of the pulser DAC, volts at the signal input
    // (25 counts give 5 mV: 25 counts on ATWD channel 0).
    static constexpr double kVoltsPerCount = 200e-6;
    // Width of a pulser pulse at the signal input (FWHM), ns: 2.85 samples
    // of an ATWD at 300 MHz, the pulser SPE test's 3 to 5 samples wide.
    static constexpr double kFwhmNs = 9.5;

    // Power-on reset: off, 78 kHz.
    void reset();
    void enable(bool on) { on_ = on; }
    // Rate code; the register keeps its low three bits.
    void setRate(uint32_t code) { code_ = code & 7u; }

    bool on() const { return on_; }
    double rateHz() const { return kClockHz / (kTopDivider * static_cast<double>(1u << code_)) / divider_; }
    // Amplitude for the pulser DAC count `dacCount`.
    static double amplitudeVolts(uint32_t dacCount) { return dacCount * kVoltsPerCount; }
    // Time of the first pulse at or after `nowNs`; pulses fall on multiples
    // of the period from power-on.
    uint64_t nextPulseNs(uint64_t nowNs) const;

    // Fault: a stage of the rate generator divides every rate by `factor`.
    void divideRate(double factor) { divider_ = factor; }
    // Fault: the output stage gives `factor` times the DAC's amplitude.
    void scaleAmplitude(double factor) { amplitudeScale_ *= factor; }
    double amplitudeScale() const { return amplitudeScale_; }

private:
    bool on_ = false;
    uint32_t code_ = 0;
    double divider_ = 1.0;
    double amplitudeScale_ = 1.0;
};

}  // namespace halsim

#endif
