// The fast ADC: 512 samples of 10 bits at 40 MHz of the front-end signal
// through its shaping amplifier. The pulse path is AC-coupled: pulses at
// the signal input come through shaped and with their charge kept, slow
// changes of the input level (mains hum) do not. The baseline comes from a
// bias network between the FADC reference DAC and the pedestal DAC:
// (V_ref - V_pedestal + 1 V) / 2 V of full scale, plus a board offset.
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
    // Offset of the bias network, volts (the "+ 1 V" above).
    static constexpr double kInputOffsetVolts = 1.0;
    // Baseline offset spread from board to board, counts (uniform, +/-).
    static constexpr double kOffsetSpread = 8.0;
    // Sampling phase: the FADC's 40 MHz clock reaches it through a clock
    // buffer (+/- 1 ns part to part) and its trace, so the front-end
    // signal lies up to kPhaseSpreadNs (uniform) earlier or later in its
    // record than nominal: the pulser's pulse peaks at sample 7 +/- 0.08.
    static constexpr double kPhaseSpreadNs = 2.0;
    // Noise: white per sample (the front end's noise through the pulse path
    // and the converter's own), and a wander of the reference per capture,
    // counts rms.
    static constexpr double kSampleNoise = 0.6;
    static constexpr double kCaptureNoise = 0.2;
    // Gain of the pulse path, counts per volt at the signal input for a
    // pulse as wide as the shaping or wider, and the shaping (Gaussian,
    // FWHM). A 5 mV pulser pulse of 9.5 ns comes out 70.6 ns wide and
    // 5 mV x 9.5 / 70.6 x 12000 = 8.1 counts high: 1.6 counts per mV.
    static constexpr double kSignalGain = 12000.0;
    static constexpr double kShapingFwhmNs = 70.0;

    void reset(uint64_t seed);

    // Writes `count` samples (at most 512) of capture `id`, in time order,
    // with `pulses` (peaks from the first sample) at the signal input.
    void render(uint64_t id, double refVolts, double pedestalVolts, const std::vector<Pulse> &pulses, short *out,
                uint32_t count) const;

    // The shaping amplifier's width (FWHM), ns.
    double shapingFwhmNs() const { return shapingFwhmNs_; }
    // How much later than nominal the front-end signal lies in the record, ns.
    double phaseNs() const { return phaseNs_; }

    // Faults: data lines shorted high or low (their bits forced in every
    // sample); extra white noise, counts rms; a shaper `factor` times slower.
    void stickBits(uint16_t highMask, uint16_t lowMask)
    {
        stuckHigh_ |= highMask;
        stuckLow_ |= lowMask;
    }
    void addNoise(double rms) { extraNoise_ = rms; }
    void slowShaping(double factor) { shapingFwhmNs_ = kShapingFwhmNs * factor; }
    // The bias network `counts` off; the converter with `factor` times its
    // gain (its reference off): every code scaled.
    void shiftOffset(double counts) { offset_ += counts; }
    void scaleGain(double factor) { gain_ *= factor; }

private:
    uint64_t noiseSeed_ = 0;
    double offset_ = 0.0;
    double phaseNs_ = 0.0;
    double shapingFwhmNs_ = kShapingFwhmNs;
    double extraNoise_ = 0.0;
    double gain_ = 1.0;
    uint16_t stuckHigh_ = 0;
    uint16_t stuckLow_ = 0;
};

}  // namespace halsim

#endif
