// The flasher board's LED current pulses, routed by its multiplexer to the
// main board's flasher-current input (multiplexer input 3): on each LED
// trigger while flashing is started, the selected LED's pulse, the board's
// firing latency after the flash the FPGA sends (the capture launches the
// LED delay after that flash).
#ifndef HAL_SIM_FLASHER_SOURCE_H
#define HAL_SIM_FLASHER_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class Flasher;
class Leds;

class FlasherSource : public PulseSource {
public:
    FlasherSource(const Flasher &flasher, const Leds &leds) : flasher_(flasher), leds_(leds) {}

    const char *name() const override { return "flasher board"; }
    void triggerPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const override;

private:
    const Flasher &flasher_;
    const Leds &leds_;
};

}  // namespace halsim

#endif
