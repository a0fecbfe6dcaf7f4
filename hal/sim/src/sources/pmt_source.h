// Photoelectrons of the PMT: the dark pulses of a tube with voltage on, at
// random, with the single-photoelectron amplitude of the tube's gain at the
// base's present voltage and the tube's spread.
#ifndef HAL_SIM_PMT_SOURCE_H
#define HAL_SIM_PMT_SOURCE_H

#include "pulse_source.h"

namespace halsim {

class HvBase;
class Pmt;

class PmtSource : public PulseSource {
public:
    // Tries at drawing an amplitude that clears the threshold before the
    // last one tried is taken.
    static constexpr int kAmplitudeTries = 64;

    PmtSource(const Pmt &tube, const HvBase &base) : tube_(tube), base_(base) {}

    const char *name() const override { return "PMT photoelectrons"; }
    double rateHz(uint64_t tNs) const override;
    double edgeProbability(const Comparator &c, uint64_t tNs) const override;
    std::optional<Pulse> drawEdgePulse(const Comparator &c, uint64_t tNs, Rng &rng) const override;

private:
    const Pmt &tube_;
    const HvBase &base_;
};

}  // namespace halsim

#endif
