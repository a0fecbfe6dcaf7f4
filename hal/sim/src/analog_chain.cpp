// The analog chain: front-end levels as the ATWD and the discriminators see
// them, the sampling period, the edge rates the pulse sources make, and the
// rate counters that count them.
#include <algorithm>

#include "board.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {
// Steps of the rate counters' integration where the rates change: 1/33 of
// a 60 Hz cycle while mains hum moves the level, so that it is followed,
// not aliased; while the pedestal settles, steps as long as the time since
// the change (at least kMinCountStepNs) until kPedestalSettledNs (40 time
// constants: exp(-40) of a volt is 4 fV).
constexpr uint64_t kHumCountStepNs = 500'000;
constexpr uint64_t kMinCountStepNs = 1000;
constexpr uint64_t kPedestalSettledNs = 400'000;
}  // namespace

double Board::atwdInputVolts() const
{
    return FrontEnd::kPedestalDivider * (FrontEnd::kDesignPedestalVolts - frontEnd_.pedestalVolts(nowNs_)) +
           frontEnd_.inputOffsetVolts(nowNs_);
}

double Board::samplePeriodNs(int chip) const
{
    return atwd_.samplePeriodNs(chip, dacs_.count(static_cast<uint8_t>(chip * 4 + KEB_HAL_DAC_ATWD0_TRIGGER_BIAS)));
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
    int grids = 0;
    for (const auto &s : sources_) {
        if (!s->periodic()) {
            r.randomHz += s->edgeRateHz(c, tNs);
            continue;
        }
        const double hz = s->rateHz(tNs);
        if (!(hz > 0.0)) continue;
        r.periodicHz += hz;
        r.periodicEdgeHz += s->edgeRateHz(c, tNs);
        r.gridPeriodNs = 1e9 / hz;
        r.gridFirstNs = static_cast<double>(s->nextPulseNs(0));
        ++grids;
    }
    // Two grids at once are counted at their rates.
    if (grids > 1) r.gridPeriodNs = 0.0;
    return r;
}

void Board::syncCounters()
{
    countEdges(countedToNs_, nowNs_);
    countedToNs_ = nowNs_;
}

// How long from `t` the edge rates may be taken as constant: as long as
// nothing that moves them by itself (mains hum, a settling pedestal, the
// base's output) is moving; unbounded otherwise.
uint64_t Board::countStepNs(uint64_t t) const
{
    uint64_t step = base_.steadyStepNs(t);
    if (frontEnd_.hasHum()) step = std::min(step, kHumCountStepNs);
    const uint64_t since = t - pedestalChangedNs_;
    if (since < kPedestalSettledNs) step = std::min(step, std::max(kMinCountStepNs, since));
    return step;
}

// Runs both rate counters from `from` to `to`: only over the periods that
// can still be read, in steps over which the edge rates are constant or
// followed closely, at the edge rates of the middle of each step.
void Board::countEdges(uint64_t from, uint64_t to)
{
    // The two counters share their periods.
    const uint64_t start = spe_.skipUnread(from, to);
    mpe_.skipUnread(from, to);
    from = start;
    while (from < to) {
        const uint64_t step = std::min(to - from, countStepNs(from));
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
