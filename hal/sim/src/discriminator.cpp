// The SPE and MPE discriminators and their rate counters; see discriminator.h.
#include "discriminator.h"

#include <algorithm>
#include <cmath>

#include "front_end.h"
#include "rng.h"

namespace halsim {

void Discriminator::reset(uint64_t nowNs)
{
    periodNs_ = kPeriodNs[0];
    originNs_ = nowNs;
    expected_ = Expected{};
    lastCount_ = 0;
    deadtimeCounts_ = kPowerOnDeadtime;
    dead_ = false;
    counterDead_ = false;
}

double Discriminator::noiseVolts() const
{
    return gain_ * FrontEnd::kInputNoiseVolts;
}

Comparator Discriminator::comparator(double thresholdVolts, double levelVolts) const
{
    return Comparator{thresholdVolts, levelVolts, gain_, noiseVolts(), dead_, stuckHigh_};
}

double Discriminator::countedHz(double edgeHz) const
{
    return counted(EdgeRates{edgeHz, 0.0, 0.0}).randomHz;
}

// With deadtime tau, periodic pulses at rate P each making an edge with
// chance c, and random edges at rate R:
//   pulses alone: after a counted pulse the next m - 1 (m = ceil(tau P), at
//   least 1) fall dead, then each counts with c: gaps of m - 1 + Geometric(c)
//   pulses between counts, so a pulse counts q0 = c / (1 + c (m - 1)) on
//   average, with a variance per pulse of q0 (1 - c) / (1 + c (m - 1))^2:
//   binomial trials of chance p = 1 - (1 - c) / (1 + c (m - 1))^2, q0 / p
//   of them per pulse, give both (m = 1: one trial of chance c; c = 1: q0
//   sure counts). They count at a = P q0.
//   random edges: N = R (1 - N tau - a' tau) with a' = a (1 - N tau) the
//   pulses counted, so N = R (1 - a tau) / (1 + R tau - R a tau^2);
//   each trial survives the random edges' dead time with 1 - N tau.
CountedRates Discriminator::counted(const EdgeRates &rates) const
{
    if (dead_) return {};
    const double tau = deadtimeCounts_ / kDeadtimeClockHz;
    CountedRates c;
    double q0 = 0.0;
    if (rates.periodicHz > 0.0 && rates.periodicEdgeHz > 0.0) {
        const double chance = std::min(1.0, rates.periodicEdgeHz / rates.periodicHz);
        const double m = std::max(1.0, std::ceil(tau * rates.periodicHz));
        const double spread = 1.0 + chance * (m - 1.0);
        q0 = chance / spread;
        const double p = 1.0 - (1.0 - chance) / (spread * spread);
        c.trialsPerPulse = q0 / p;
        c.trialChance = p;
    }
    const double a = rates.periodicHz * q0;
    const double r = rates.randomHz;
    c.randomHz = r * (1.0 - a * tau) / (1.0 + r * tau - r * a * tau * tau);
    c.trialChance *= 1.0 - c.randomHz * tau;
    return c;
}

void Discriminator::addTrials(double trials, double chance)
{
    if (chance >= 1.0) {
        expected_.sure += trials;
    } else if (chance > 0.0) {
        expected_.trials += trials;
        expected_.counted += trials * chance;
    }
}

double EdgeRates::pulsesBetween(uint64_t fromNs, uint64_t toNs) const
{
    if (!(gridPeriodNs > 0.0)) return periodicHz * static_cast<double>(toNs - fromNs) * 1e-9;
    // Grid pulses before `t`.
    auto before = [&](uint64_t t) {
        const double since = static_cast<double>(t) - gridFirstNs;
        return since > 0.0 ? std::ceil(since / gridPeriodNs) : 0.0;
    };
    return before(toNs) - before(fromNs);
}

void Discriminator::add(uint64_t fromNs, uint64_t toNs, const EdgeRates &rates, const CountedRates &c)
{
    expected_.random += c.randomHz * static_cast<double>(toNs - fromNs) * 1e-9;
    addTrials(rates.pulsesBetween(fromNs, toNs) * c.trialsPerPulse, c.trialChance);
}

// The running period is complete: its count, and a fresh period.
void Discriminator::latch(Rng &rng)
{
    const auto trials = static_cast<uint64_t>(std::llround(expected_.trials));
    const double chance = expected_.trials > 0.0 ? expected_.counted / expected_.trials : 0.0;
    const uint64_t random = rng.poisson(expected_.random);
    const uint64_t periodic = static_cast<uint64_t>(std::llround(expected_.sure)) + rng.binomial(trials, chance);
    const auto count = static_cast<int32_t>(random + periodic);
    // A counter that is never cleared wraps round as the register does.
    const auto total = static_cast<int32_t>(static_cast<uint32_t>(lastCount_) + static_cast<uint32_t>(count));
    lastCount_ = counterDead_ ? 0 : counterUncleared_ ? total : count;
    expected_ = Expected{};
}

void Discriminator::accumulate(uint64_t fromNs, uint64_t toNs, const EdgeRates &rates, Rng &rng)
{
    if (toNs <= fromNs) return;
    const CountedRates c = counted(rates);
    const uint64_t periodEnd = originNs_ + ((fromNs - originNs_) / periodNs_ + 1) * periodNs_;
    if (toNs < periodEnd) {
        add(fromNs, toNs, rates, c);
        return;
    }
    // The running period completes; of any later complete periods only the
    // last one is kept by the counter.
    add(fromNs, periodEnd, rates, c);
    const uint64_t lastEnd = originNs_ + ((toNs - originNs_) / periodNs_) * periodNs_;
    if (lastEnd > periodEnd) {
        expected_ = Expected{};
        add(lastEnd - periodNs_, lastEnd, rates, c);
    }
    latch(rng);
    add(lastEnd, toNs, rates, c);
}

uint64_t Discriminator::skipUnread(uint64_t fromNs, uint64_t toNs)
{
    const uint64_t lastEnd = originNs_ + ((toNs - originNs_) / periodNs_) * periodNs_;
    if (lastEnd - originNs_ < periodNs_ || lastEnd - periodNs_ <= fromNs) return fromNs;
    expected_ = Expected{};
    return lastEnd - periodNs_;
}

void Discriminator::countPulse(double chance)
{
    addTrials(1.0, chance);
}

void Discriminator::setPeriod(uint32_t code, uint64_t nowNs)
{
    periodNs_ = kPeriodNs[code & 1u];
    originNs_ = nowNs;
    expected_ = Expected{};
}

}  // namespace halsim
