// The flasher board's LED current pulses, routed by its multiplexer to the
// main board's flasher-current input, flashed by LED triggers while
// flashing is started. Not yet modelled: the flasher makes no pulses.
#ifndef HAL_SIM_FLASHER_SOURCE_H
#define HAL_SIM_FLASHER_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class FlasherSource : public PulseSource {
public:
    const char *name() const override { return "flasher board"; }
};

}  // namespace halsim

#endif
