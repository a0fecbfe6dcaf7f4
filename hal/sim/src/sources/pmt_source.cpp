#include "sources/pmt_source.h"

#include "hv_base.h"
#include "pmt.h"
#include "rng.h"

namespace halsim {

double PmtSource::rateHz(uint64_t tNs) const
{
    return tube_.darkRateHz(base_.volts(tNs));
}

double PmtSource::edgeProbability(const Comparator &c, uint64_t tNs) const
{
    const double spe = c.gain * tube_.speVolts(base_.volts(tNs));
    return c.pulseEdgeProbability(spe, Pmt::kSpeSpread * spe);
}

std::optional<Pulse> PmtSource::drawEdgePulse(const Comparator &c, uint64_t tNs, Rng &rng) const
{
    const double mean = tube_.speVolts(base_.volts(tNs));
    double a = mean;
    for (int tries = 0; tries < kAmplitudeTries; ++tries) {
        a = mean * (1.0 + Pmt::kSpeSpread * rng.gaussian());
        if (c.levelVolts + c.gain * a > c.thresholdVolts) break;
    }
    return Pulse{0.0, a, Pmt::kFwhmNs};
}

}  // namespace halsim
