// The analog chain: front-end levels as the ATWD and the discriminators see
// them, the sampling period, the edge rates the pulse sources make, and the
// rate counters that count them.
#include <algorithm>

#include "board.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {
// Longest step of the rate counters' integration: 1/33 of a 60 Hz cycle,
// so that mains hum on the level is followed, not aliased; and the
// shortest while the pedestal is settling (steps grow with the time since
// the change).
constexpr uint64_t kMaxCountStepNs = 500'000;
constexpr uint64_t kMinCountStepNs = 1000;
}  // namespace

double Board::atwdInputVolts() const
{
    return FrontEnd::kPedestalDivider * (FrontEnd::kDesignPedestalVolts - frontEnd_.pedestalVolts(nowNs_)) +
           frontEnd_.inputOffsetVolts(nowNs_);
}

double Board::samplePeriodNs(int chip) const
{
    return Atwd::samplePeriodNs(dacs_.count(static_cast<uint8_t>(chip * 4 + KEB_HAL_DAC_ATWD0_TRIGGER_BIAS)));
}

double Board::discLevelVolts(const Discriminator &d, uint64_t tNs) const
{
    return frontEnd_.pedestalVolts(tNs) + d.gain() * frontEnd_.inputOffsetVolts(tNs);
}

Comparator Board::comparator(const Discriminator &d, uint8_t thresholdDac, uint64_t tNs) const
{
    return d.comparator(dacs_.volts(thresholdDac), discLevelVolts(d, tNs));
}

EdgeRates Board::edgeRates(const Comparator &c, uint64_t tNs) const
{
    EdgeRates r;
    for (const auto &s : sources_) {
        if (!s->periodic()) {
            r.randomHz += s->edgeRateHz(c, tNs);
            continue;
        }
        r.periodicHz += s->rateHz(tNs);
        r.periodicEdgeHz += s->edgeRateHz(c, tNs);
    }
    return r;
}

void Board::syncCounters()
{
    countEdges(countedToNs_, nowNs_);
    countedToNs_ = nowNs_;
}

// Runs both rate counters from `from` to `to`, in steps short enough to
// follow the settling pedestal, at the edge rates of the middle of each step.
void Board::countEdges(uint64_t from, uint64_t to)
{
    while (from < to) {
        const uint64_t since = from - pedestalChangedNs_;
        const uint64_t step = std::min({to - from, std::max(kMinCountStepNs, since), kMaxCountStepNs});
        const uint64_t mid = from + step / 2;
        const EdgeRates spe = edgeRates(comparator(spe_, KEB_HAL_DAC_SINGLE_SPE_THRESH, mid), mid);
        const EdgeRates mpe = edgeRates(comparator(mpe_, KEB_HAL_DAC_MULTIPLE_SPE_THRESH, mid), mid);
        spe_.accumulate(from, from + step, spe, rng_);
        mpe_.accumulate(from, from + step, mpe, rng_);
        from += step;
    }
}

void Board::countFiredPulses(const std::vector<Pulse> &fired)
{
    bool any = false;
    for (const Pulse &p : fired) any = any || p.input == PulseInput::Signal;
    if (!any) return;
    syncCounters();
    const Comparator spe = comparator(spe_, KEB_HAL_DAC_SINGLE_SPE_THRESH, nowNs_);
    const Comparator mpe = comparator(mpe_, KEB_HAL_DAC_MULTIPLE_SPE_THRESH, nowNs_);
    for (const Pulse &p : fired) {
        if (p.input != PulseInput::Signal) continue;
        spe_.countPulse(spe.pulseEdgeProbability(spe.gain * p.amplitudeVolts, 0.0));
        mpe_.countPulse(mpe.pulseEdgeProbability(mpe.gain * p.amplitudeVolts, 0.0));
    }
}

void Board::scalarPeriod(uint32_t code)
{
    advanceNs(kRegisterAccessNs);
    syncCounters();
    spe_.setPeriod(code, nowNs_);
    mpe_.setPeriod(code, nowNs_);
}

int32_t Board::speRate()
{
    syncCounters();
    return spe_.lastCount();
}

int32_t Board::mpeRate()
{
    syncCounters();
    return mpe_.lastCount();
}

void Board::setDeadtime(uint32_t count)
{
    syncCounters();
    spe_.setDeadtime(count);
    mpe_.setDeadtime(count);
}

}  // namespace halsim
