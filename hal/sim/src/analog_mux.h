// The analog multiplexer in front of ATWD channel 3: eight inputs, each fed
// by its signal provider (mux_signal.h), and an offset set by the
// multiplexer bias DAC. Pulses routed to an input add to its level.
#ifndef HAL_SIM_ANALOG_MUX_H
#define HAL_SIM_ANALOG_MUX_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mux_signal.h"
#include "pulse.h"

namespace halsim {

class AnalogMux {
public:
    static constexpr int kInputs = 8;
    // Offset of the output per volt of the multiplexer bias DAC.
    static constexpr double kBiasGain = 0.1;

    // Power-on reset: input 0 (the oscillator).
    void reset() { input_ = 0; }
    // Selects `input`; the select register keeps its low three bits.
    void select(uint8_t input) { input_ = input & 7u; }
    uint8_t input() const { return input_; }
    // Whether `input`'s signal is fixed (MuxSignal::fixed).
    bool fixed(uint8_t input) const { return signals_[input]->fixed(); }

    // Feeds `input` from `signal`.
    void connect(uint8_t input, std::unique_ptr<MuxSignal> signal);

    // Writes the output with `input` selected at the window's samples: the
    // input's signal, the bias offset for the bias DAC at `biasVolts`, and
    // those of `pulses` (peaks from the first sample) routed to the input.
    void render(uint8_t input, const MuxWindow &w, double biasVolts, const std::vector<Pulse> &pulses,
                double *out) const;

private:
    uint8_t input_ = 0;
    std::array<std::unique_ptr<MuxSignal>, kInputs> signals_;
};

}  // namespace halsim

#endif
