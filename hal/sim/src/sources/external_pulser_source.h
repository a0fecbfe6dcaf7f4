// A pulse generator outside the board feeding the front end. The bench
// fixture connects none: it never pulses.
#ifndef HAL_SIM_EXTERNAL_PULSER_SOURCE_H
#define HAL_SIM_EXTERNAL_PULSER_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class ExternalPulserSource : public PulseSource {
public:
    const char *name() const override { return "external pulser"; }
};

}  // namespace halsim

#endif
