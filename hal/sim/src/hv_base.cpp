#include "hv_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rng.h"

namespace halsim {

namespace {
constexpr uint64_t kBuildSalt = 0xBA5E'0001;
}  // namespace

void HvBase::reset(uint64_t seed)
{
    Rng build(deriveSeed(seed, kBuildSalt));
    powered_ = hvEnabled_ = false;
    setCount_ = 0;
    from_ = target_ = 0.0;
    changedNs_ = 0;
    readbackGain_ = 1.0 + kReadbackGainSpread * (2.0 * build.uniform() - 1.0);
    char text[32];
    std::snprintf(text, sizeof text, "HV%08X", static_cast<unsigned>(build.next() >> 32));
    serial_ = text;
}

void HvBase::retarget(uint64_t nowNs)
{
    from_ = volts(nowNs);
    target_ = powered_ && hvEnabled_ ? setCount_ * kVoltsPerCount : 0.0;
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
    if (powered_) hvEnabled_ = true;
    retarget(nowNs);
}

void HvBase::setCount(uint16_t count, uint64_t nowNs)
{
    setCount_ = std::min(count, kMaxCount);
    retarget(nowNs);
}

double HvBase::volts(uint64_t nowNs) const
{
    const double dt = static_cast<double>(nowNs - changedNs_) * 1e-9;
    return target_ + (from_ - target_) * std::exp(-dt / kSettleSeconds);
}

uint16_t HvBase::readCount(uint64_t nowNs, Rng &rng) const
{
    const double c = volts(nowNs) / kVoltsPerCount * readbackGain_ + kReadbackNoise * rng.gaussian();
    return static_cast<uint16_t>(std::clamp(std::floor(c + 0.5), 0.0, 65535.0));
}

}  // namespace halsim
