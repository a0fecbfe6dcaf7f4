// The front-end test pulser's pulses: periodic, on the grid of its rate
// from power-on, with the height its amplitude DAC sets, in every capture
// window they fall into; and the one pulse a forced trigger with the pulser
// bit fires at the launch.
#ifndef HAL_SIM_PULSER_SOURCE_H
#define HAL_SIM_PULSER_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class DacBank;
class Pulser;

class PulserSource : public PulseSource {
public:
    // Grid pulses peaking this far outside a capture's record are still
    // handed to it (the board keeps those whose shaped tails reach it).
    static constexpr double kWindowMarginNs = 5000.0;

    PulserSource(const Pulser &pulser, const DacBank &dacs) : pulser_(pulser), dacs_(dacs) {}

    const char *name() const override { return "front-end pulser"; }
    double rateHz(uint64_t tNs) const override;
    bool periodic() const override { return true; }
    uint64_t nextPulseNs(uint64_t tNs) const override;
    double edgeProbability(const Comparator &c, uint64_t tNs) const override;
    std::optional<Pulse> drawEdgePulse(const Comparator &c, uint64_t tNs, Rng &rng) const override;
    void triggerPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const override;
    void windowPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const override;

private:
    double amplitudeVolts() const;
    Pulse pulseAt(double peakNs) const;

    const Pulser &pulser_;
    const DacBank &dacs_;
};

}  // namespace halsim

#endif
