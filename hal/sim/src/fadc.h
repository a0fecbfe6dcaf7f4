// The fast ADC: 512 samples of 10 bits at 40 MHz of the shaped front-end
// signal. Its baseline is set by the FADC reference DAC against the
// pedestal: (V_ref - V_pedestal + 1 V) / 2 V of full scale, plus a board
// offset; white noise per sample.
#ifndef HAL_SIM_FADC_H
#define HAL_SIM_FADC_H

#include <cstdint>
#include <vector>

#include "pulse.h"

namespace halsim {

class Fadc {
public:
    static constexpr int kSamples = 512;
    static constexpr int kFullScale = 1023;
    static constexpr double kSamplePeriodNs = 25.0;
    // Counts per volt of (reference - pedestal): 1023 counts over 2 V.
    static constexpr double kCountsPerVolt = 1023.0 / 2.0;
    // Offset of the input network, volts (the "+ 1 V" above).
    static constexpr double kInputOffsetVolts = 1.0;
    // Baseline offset spread from board to board, counts (uniform, +/-).
    static constexpr double kOffsetSpread = 8.0;
    // Noise, counts rms per sample.
    static constexpr double kNoise = 0.6;
    // Gain for pulses at the signal input, counts per volt (8 counts for a
    // 5 mV pulser pulse), and the shaping that widens them (FWHM), ns.
    static constexpr double kSignalGain = 1600.0;
    static constexpr double kShapingFwhmNs = 100.0;

    void reset(uint64_t seed);

    // Writes `count` samples (at most 512) of capture `id`, in time order,
    // with `pulses` (peaks from the first sample) at the signal input.
    void render(uint64_t id, double refVolts, double pedestalVolts, const std::vector<Pulse> &pulses, short *out,
                uint32_t count) const;

private:
    uint64_t noiseSeed_ = 0;
    double offset_ = 0.0;
};

}  // namespace halsim

#endif
