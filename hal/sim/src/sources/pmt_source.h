// Photoelectrons of the PMT: the dark pulses of a tube with voltage on, at
// random, each with a charge from the tube's single-photoelectron spectrum
// at the gain of the base's present voltage.
#ifndef HAL_SIM_PMT_SOURCE_H
#define HAL_SIM_PMT_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class HvBase;
class Pmt;

class PmtSource : public PulseSource {
public:
    // Tries at drawing a charge of the spectrum's peak that clears the
    // threshold before the last one tried is taken.
    static constexpr int kAmplitudeTries = 64;
    // Dark pulses peaking this many widths before or after a capture's
    // record still reach into it.
    static constexpr double kWindowReachWidths = 2.0;

    PmtSource(const Pmt &tube, const HvBase &base) : tube_(tube), base_(base) {}

    const char *name() const override { return "PMT photoelectrons"; }
    double rateHz(uint64_t tNs) const override;
    double edgeProbability(const Comparator &c, uint64_t tNs) const override;
    std::optional<Pulse> drawEdgePulse(const Comparator &c, uint64_t tNs, Rng &rng) const override;
    void windowPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const override;

private:
    const Pmt &tube_;
    const HvBase &base_;
};

}  // namespace halsim

#endif
