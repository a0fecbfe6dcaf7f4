// A multiplexer input that carries no signal of its own: the channel reads
// the bias offset, plus any pulses routed to the input.
#ifndef HAL_SIM_QUIET_INPUT_H
#define HAL_SIM_QUIET_INPUT_H

#include "mux_signal.h"

namespace halsim {

class QuietInput : public MuxSignal {
public:
    void render(const MuxWindow &w, double *out) const override;
    bool fixed() const override { return true; }
};

}  // namespace halsim

#endif
