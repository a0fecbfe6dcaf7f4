// Multiplexer input 3: the flasher board's output, its sense amplifier's
// quiet level while the board is powered (0 V while it is off). The LED
// current pulses come on top as pulses of the flasher's source.
#ifndef HAL_SIM_FLASHER_OUTPUT_H
#define HAL_SIM_FLASHER_OUTPUT_H

#include "mux_signal.h"

namespace halsim {

class Flasher;

class FlasherOutput : public MuxSignal {
public:
    explicit FlasherOutput(const Flasher &flasher) : flasher_(flasher) {}
    void render(const MuxWindow &w, double *out) const override;

private:
    const Flasher &flasher_;
};

}  // namespace halsim

#endif
