#include "discriminator.h"

#include "front_end.h"
#include "rng.h"

namespace halsim {

void Discriminator::reset(uint64_t nowNs)
{
    periodNs_ = kPeriodNs[0];
    originNs_ = nowNs;
    expected_ = 0.0;
    lastCount_ = 0;
    deadtimeCounts_ = kPowerOnDeadtime;
    dead_ = false;
}

double Discriminator::noiseVolts() const
{
    return gain_ * FrontEnd::kInputNoiseVolts;
}

Comparator Discriminator::comparator(double thresholdVolts, double levelVolts) const
{
    return Comparator{thresholdVolts, levelVolts, gain_, noiseVolts(), dead_};
}

double Discriminator::countedHz(double edgeHz) const
{
    if (dead_) return 0.0;
    const double tau = deadtimeCounts_ / kDeadtimeClockHz;
    return edgeHz / (1.0 + edgeHz * tau);
}

void Discriminator::accumulate(uint64_t fromNs, uint64_t toNs, const EdgeRates &rates, Rng &rng)
{
    if (toNs <= fromNs) return;
    const double hz = countedHz(rates.randomHz + rates.periodicHz);
    const uint64_t periodEnd = originNs_ + ((fromNs - originNs_) / periodNs_ + 1) * periodNs_;
    if (toNs < periodEnd) {
        expected_ += hz * static_cast<double>(toNs - fromNs) * 1e-9;
        return;
    }
    // The running period completes; of any later complete periods only the
    // last one is kept by the counter.
    expected_ += hz * static_cast<double>(periodEnd - fromNs) * 1e-9;
    const uint64_t lastEnd = originNs_ + ((toNs - originNs_) / periodNs_) * periodNs_;
    if (lastEnd > periodEnd) expected_ = hz * static_cast<double>(periodNs_) * 1e-9;
    lastCount_ = static_cast<int32_t>(rng.poisson(expected_));
    expected_ = hz * static_cast<double>(toNs - lastEnd) * 1e-9;
}

void Discriminator::setPeriod(uint32_t code, uint64_t nowNs)
{
    periodNs_ = kPeriodNs[code & 1u];
    originNs_ = nowNs;
    expected_ = 0.0;
}

}  // namespace halsim
