// The PMT's high-voltage base: set point, output and read-back; see hv_base.h.
#include "hv_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "decay.h"
#include "rng.h"

namespace halsim {

namespace {
constexpr uint64_t kBuildSalt = 0xBA5E'0001;

// Uniform in +/- `spread`.
double spreadOf(Rng &build, double spread)
{
    return spread * (2.0 * build.uniform() - 1.0);
}
}  // namespace

void HvBase::reset(uint64_t seed)
{
    // The order of the draws fixes which value each error gets from a seed; the serial comes last,
    // so a draw added before it changes the text too.
    Rng build(deriveSeed(seed, kBuildSalt));
    powered_ = hvEnabled_ = false;
    setCount_ = 0;
    from_ = target_ = 0.0;
    changedNs_ = enabledNs_ = 0;
    transferGain_ = 1.0 + spreadOf(build, kTransferGainSpread);
    transferOffset_ = spreadOf(build, kTransferOffsetVolts);
    rippleHz_ = kRippleHz * (1.0 + spreadOf(build, kRippleHzSpread));
    ripplePhase_ = 2.0 * std::numbers::pi * build.uniform();
    drift_ = spreadOf(build, kDriftFraction);
    readbackGain_ = 1.0 + spreadOf(build, kReadbackGainSpread);
    oscillationPhase_ = 2.0 * std::numbers::pi * build.uniform();
    stuckHigh_ = 0;
    oscillationVolts_ = oscillationHz_ = 0.0;
    readbackScale_ = 1.0;
    char text[32];
    std::snprintf(text, sizeof text, "HV%08X", static_cast<unsigned>(build.next() >> 32));
    serial_ = text;
}

uint16_t HvBase::dacCount() const
{
    return static_cast<uint16_t>(std::min<uint32_t>((setCount_ | stuckHigh_) & ~uint32_t{stuckLow_}, kMaxCount));
}

void HvBase::retarget(uint64_t nowNs)
{
    // Must come first: followVolts() still needs the old from_, target_ and changedNs_. Starting
    // the new move at the present output keeps it continuous when the set point changes during a
    // ramp.
    from_ = followVolts(nowNs);
    const double demand = dacCount() * kVoltsPerCount * transferGain_ + transferOffset_;
    target_ = powered_ && hvEnabled_ && !regulationDead_ ? std::max(0.0, demand) : 0.0;
    changedNs_ = nowNs;
}

void HvBase::power(bool on, uint64_t nowNs)
{
    powered_ = on;
    if (!on) hvEnabled_ = false;
    retarget(nowNs);
}

void HvBase::enableHv(uint64_t nowNs)
{
    // A repeated call keeps enabledNs_, so the warm-up drift does not start over.
    if (powered_ && !hvEnabled_) {
        hvEnabled_ = true;
        enabledNs_ = nowNs;
    }
    retarget(nowNs);
}

void HvBase::setCount(uint16_t count, uint64_t nowNs)
{
    setCount_ = std::min(count, kMaxCount);
    retarget(nowNs);
}

// Slew-limited first-order settling: while the output is further from its
// target than slew x tau it moves at the slew rate, then exponentially.
double HvBase::followVolts(uint64_t nowNs) const
{
    const double dt = static_cast<double>(nowNs - changedNs_) * 1e-9;
    const double gap = target_ - from_;
    // At the knee, 1000 V, exponential settling starts at 1000 V / 0.5 s = 2000 V/s, the slew
    // rate, so the two parts join without a change of speed. From 0 to 1600 V the output slews for
    // 0.3 s to 600 V, then the last 1000 V decays, leaving about 33 V to go at 2 s.
    const double knee = kSlewVoltsPerSecond * kSettleSeconds;
    const double sign = gap < 0.0 ? -1.0 : 1.0;
    double tail = gap;
    double tailDt = dt;
    if (std::fabs(gap) > knee) {
        const double slewSeconds = (std::fabs(gap) - knee) / kSlewVoltsPerSecond;
        if (dt <= slewSeconds) return from_ + sign * kSlewVoltsPerSecond * dt;
        tail = sign * knee;
        tailDt = dt - slewSeconds;
    }
    // No gap left: the exponential (at most 1) cannot move the target.
    if (tail == 0.0) return target_ - tail;
    return target_ - tail * decayFactor(-tailDt / kSettleSeconds);
}

uint64_t HvBase::steadyStepNs(uint64_t nowNs) const
{
    uint64_t step = UINT64_MAX;
    // A 3.1 Hz swing gives steps of about 9.8 ms, just under kSettlingStepNs.
    if (oscillationVolts_ != 0.0 && hvEnabled_) step = static_cast<uint64_t>(1e9 / (kStepsPerSwing * oscillationHz_));
    const double gap = std::fabs(target_ - from_);
    if (gap == 0.0) return step;
    const double knee = kSlewVoltsPerSecond * kSettleSeconds;
    const double slewSeconds = std::max(0.0, gap - knee) / kSlewVoltsPerSecond;
    const double dt = static_cast<double>(nowNs - changedNs_) * 1e-9;
    // A move from 0 to 1600 V counts as settled after 0.3 s + 40 x 0.5 s = 20.3 s.
    if (dt >= slewSeconds + kSettledTaus * kSettleSeconds) return step;
    return std::min(step, kSettlingStepNs);
}

double HvBase::volts(uint64_t nowNs) const
{
    const double v = followVolts(nowNs);
    if (!hvEnabled_) return v;
    const double t = static_cast<double>(nowNs) * 1e-9;
    const double onSeconds = static_cast<double>(nowNs - enabledNs_) * 1e-9;
    const double twoPi = 2.0 * std::numbers::pi;
    double out = v * (1.0 + kRippleFraction * std::sin(twoPi * rippleHz_ * t + ripplePhase_) +
                      drift_ * (1.0 - decayFactor(-onSeconds / kDriftSeconds)));
    if (oscillationVolts_ != 0.0) out += oscillationVolts_ * std::sin(twoPi * oscillationHz_ * t + oscillationPhase_);
    return std::max(0.0, out);
}

uint16_t HvBase::readCount(uint64_t nowNs, Rng &rng) const
{
    const double c = volts(nowNs) / kVoltsPerCount * readbackGain_ * readbackScale_ + kReadbackNoise * rng.gaussian();
    // Rounds to the nearest count. The clamp comes before the cast because noise near 0 V can make
    // the value negative, which uint16_t cannot hold.
    return static_cast<uint16_t>(std::clamp(std::floor(c + 0.5), 0.0, 65535.0));
}

}  // namespace halsim
