#include "local_coincidence.h"

namespace halsim {

namespace {
// Status pair of one line: 1 driven, 2 quiet.
uint32_t pair(uint32_t control, int bit)
{
    return (control >> bit) & 1u ? 1u : 2u;
}

uint32_t statusFor(uint32_t control)
{
    const uint32_t down = pair(control, 8) | pair(control, 9) << 2;
    const uint32_t up = pair(control, 10) | pair(control, 11) << 2;
    return down << 12 | up << 8;
}
}  // namespace

void LocalCoincidence::reset()
{
    control_ = previous_ = 0;
    changedNs_ = 0;
}

void LocalCoincidence::writeControl(uint32_t value, uint64_t nowNs)
{
    previous_ = control_;
    control_ = value;
    changedNs_ = nowNs;
}

uint32_t LocalCoincidence::status(uint64_t nowNs) const
{
    return statusFor(nowNs - changedNs_ >= kLoopbackNs ? control_ : previous_);
}

}  // namespace halsim
