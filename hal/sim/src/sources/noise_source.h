// The front end's own noise: white noise on the level makes the comparator
// cross its threshold now and then (Rice's formula). Its edges carry no
// pulse into a capture.
#ifndef HAL_SIM_NOISE_SOURCE_H
#define HAL_SIM_NOISE_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class NoiseSource : public PulseSource {
public:
    // Rate of upward crossings of a threshold sitting exactly on the level
    // (the noise bandwidth of the front end), per second.
    static constexpr double kCrossingHz = 2.0e6;
    // Beyond about 37 sigma the crossing rate underflows a double: none.
    static constexpr double kNoCrossingsBeyondSigmaSquared = 1400.0;

    const char *name() const override { return "front-end noise"; }
    double rateHz(uint64_t) const override { return kCrossingHz; }
    // An upward crossing of the level goes on over the threshold with
    // exp(-x^2/2), x the threshold's distance from the level in sigma.
    double edgeProbability(const Comparator &c, uint64_t tNs) const override;
};

}  // namespace halsim

#endif
