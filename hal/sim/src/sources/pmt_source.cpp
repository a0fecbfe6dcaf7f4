// The PMT's dark pulses; see pmt_source.h.
#include "sources/pmt_source.h"

#include <algorithm>

#include "hv_base.h"
#include "pmt.h"
#include "rng.h"

namespace halsim {

double PmtSource::rateHz(uint64_t tNs) const
{
    return tube_.darkRateHz(base_.volts(tNs));
}

// The spectrum's chance of clearing the threshold, with the comparator's
// noise, while the comparator is low.
double PmtSource::edgeProbability(const Comparator &c, uint64_t tNs) const
{
    const double peak = c.gain * tube_.speVolts(base_.volts(tNs));
    if (c.dead || !(peak > 0.0)) return 0.0;
    const double x = (c.thresholdVolts - c.levelVolts) / peak;
    return Pmt::chanceAbove(x, c.noiseVolts / peak) * (1.0 - c.highProbability());
}

// The part of the spectrum behind the edge is chosen by its share of the
// edges; then a charge that clears the threshold (noise aside): from the
// peak by trying, from the low charges as the threshold plus an
// exponential (they are memoryless).
std::optional<Pulse> PmtSource::drawEdgePulse(const Comparator &c, uint64_t tNs, Rng &rng) const
{
    const double spe = tube_.speVolts(base_.volts(tNs));
    const double peak = c.gain * spe;
    if (!(peak > 0.0)) return std::nullopt;
    const double x = (c.thresholdVolts - c.levelVolts) / peak;
    const double noise = c.noiseVolts / peak;
    const double fromPeak = Pmt::kPeakFraction * Pmt::peakChanceAbove(x, noise);
    const double fromLow = (1.0 - Pmt::kPeakFraction) * Pmt::lowChanceAbove(x, noise);
    double q = 0.0;
    if (rng.uniform() * (fromPeak + fromLow) < fromPeak) {
        for (int tries = 0; tries < kAmplitudeTries; ++tries) {
            q = 1.0 + Pmt::kPeakSigma * rng.gaussian();
            if (q > x && q > 0.0) break;
        }
    } else {
        q = std::max(x, 0.0) + rng.exponential(Pmt::kLowChargeMean);
    }
    return Pulse{0.0, std::max(q, 0.0) * spe, Pmt::kFwhmNs};
}

// Dark pulses at random times over the record and a little around it.
void PmtSource::windowPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const
{
    const double hv = base_.volts(launch.launchNs);
    const double hz = tube_.darkRateHz(hv);
    if (!(hz > 0.0)) return;
    const double reach = kWindowReachWidths * Pmt::kFwhmNs;
    const double from = launch.fromNs - reach;
    const double span = launch.toNs + reach - from;
    const uint64_t n = rng.poisson(hz * span * 1e-9);
    const double spe = tube_.speVolts(hv);
    for (uint64_t i = 0; i < n; ++i) {
        const double at = from + span * rng.uniform();
        out.push_back(Pulse{at, Pmt::drawCharge(rng) * spe, Pmt::kFwhmNs});
    }
}

}  // namespace halsim
