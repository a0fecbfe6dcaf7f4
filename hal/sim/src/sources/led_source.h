// The on-board LED's flashes, on LED triggers that light it: its drive
// current on the multiplexer's LED-current input, and its light at the
// PMT, whose photoelectrons (Poisson, each with a charge from the tube's
// spectrum) arrive at the front end after the tube's transit time, spread
// in time as the light and the tube's transit-time spread spread them.
#ifndef HAL_SIM_LED_SOURCE_H
#define HAL_SIM_LED_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class DacBank;
class HvBase;
class Leds;
class Pmt;

class LedSource : public PulseSource {
public:
    LedSource(const Leds &leds, const DacBank &dacs, const Pmt &tube, const HvBase &base)
        : leds_(leds), dacs_(dacs), tube_(tube), base_(base)
    {
    }

    const char *name() const override { return "on-board LED"; }
    void triggerPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const override;

private:
    const Leds &leds_;
    const DacBank &dacs_;
    const Pmt &tube_;
    const HvBase &base_;
};

}  // namespace halsim

#endif
