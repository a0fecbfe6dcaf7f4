// The front-end test pulser's pulses: periodic, on the grid of its rate
// from power-on, with the height its amplitude DAC sets.
#ifndef HAL_SIM_PULSER_SOURCE_H
#define HAL_SIM_PULSER_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class DacBank;
class Pulser;

class PulserSource : public PulseSource {
public:
    PulserSource(const Pulser &pulser, const DacBank &dacs) : pulser_(pulser), dacs_(dacs) {}

    const char *name() const override { return "front-end pulser"; }
    double rateHz(uint64_t tNs) const override;
    bool periodic() const override { return true; }
    uint64_t nextPulseNs(uint64_t tNs) const override;
    double edgeProbability(const Comparator &c, uint64_t tNs) const override;
    std::optional<Pulse> drawEdgePulse(const Comparator &c, uint64_t tNs, Rng &rng) const override;

private:
    double amplitudeVolts() const;

    const Pulser &pulser_;
    const DacBank &dacs_;
};

}  // namespace halsim

#endif
