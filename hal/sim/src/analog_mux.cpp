// The analog multiplexer in front of ATWD channel 3; see analog_mux.h.
#include "analog_mux.h"

namespace halsim {

void AnalogMux::connect(uint8_t input, std::unique_ptr<MuxSignal> signal)
{
    // The index wraps to its low three bits, so 9 feeds input 1.
    signals_[input & 7u] = std::move(signal);
}

void AnalogMux::render(uint8_t input, const MuxWindow &w, double biasVolts, const std::vector<Pulse> &pulses,
                       double *out) const
{
    // `input` must be 0 to 7 and already connected. The signal fills `out` first, because the
    // offset and the pulses add to it.
    signals_[input]->render(w, out);
    const double offset = kBiasGain * biasVolts;
    for (int i = 0; i < w.samples; ++i) out[i] = offset + out[i];
    for (const Pulse &p : pulses) {
        if (p.input != PulseInput::Mux || p.muxInput != input) continue;
        addPulseVolts(p, w.samplePeriodNs, w.samples, out);
    }
}

}  // namespace halsim
