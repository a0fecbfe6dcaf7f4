// The on-board LED's light into the PMT and its drive current on the
// multiplexer's LED-current input, flashed by an LED trigger. Not yet
// modelled: the LED makes no pulses, so LED-triggered captures are pedestal
// captures after the LED delay.
#ifndef HAL_SIM_LED_SOURCE_H
#define HAL_SIM_LED_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class LedSource : public PulseSource {
public:
    const char *name() const override { return "on-board LED"; }
};

}  // namespace halsim

#endif
