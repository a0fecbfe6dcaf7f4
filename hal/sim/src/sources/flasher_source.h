// The flasher board's LED current pulses, routed by its multiplexer to the
// main board's flasher-current input (multiplexer input 3): on each LED
// trigger while flashing is started, the selected LED's pulse, after the
// board's firing latency.
#ifndef HAL_SIM_FLASHER_SOURCE_H
#define HAL_SIM_FLASHER_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class Flasher;

class FlasherSource : public PulseSource {
public:
    explicit FlasherSource(const Flasher &flasher) : flasher_(flasher) {}

    const char *name() const override { return "flasher board"; }
    void triggerPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const override;

private:
    const Flasher &flasher_;
};

}  // namespace halsim

#endif
