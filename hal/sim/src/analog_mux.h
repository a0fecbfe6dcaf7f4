// The analog multiplexer in front of ATWD channel 3: eight inputs, an
// offset set by the multiplexer bias DAC. Modelled inputs: the 20 MHz
// oscillator and the 40 MHz square wave; the others (LED currents,
// local-coincidence lines, link ADC input, pulser) read the bias level
// only, for now.
#ifndef HAL_SIM_ANALOG_MUX_H
#define HAL_SIM_ANALOG_MUX_H

#include <cstdint>

namespace halsim {

class AnalogMux {
public:
    // Square waves: low and high level, volts.
    static constexpr double kSquareLowVolts = 0.0;
    static constexpr double kSquareHighVolts = 0.5;
    // Offset of the output per volt of the multiplexer bias DAC.
    static constexpr double kBiasGain = 0.1;

    // Power-on reset: input 0 (the oscillator).
    void reset() { input_ = 0; }
    // Selects `input`; the select register keeps its low three bits.
    void select(uint8_t input) { input_ = input & 7u; }
    uint8_t input() const { return input_; }

    // Fills `out` with the output at the 128 sample times `startNs` +
    // i x `periodNs` (board time), with the bias DAC at `biasVolts`.
    void render(double startNs, double periodNs, double biasVolts, double *out) const;

private:
    uint8_t input_ = 0;
};

}  // namespace halsim

#endif
