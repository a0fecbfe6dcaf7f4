// The PMT front end: its pedestal level and input offset; see front_end.h.
#include "front_end.h"

#include <cmath>
#include <numbers>

#include "decay.h"

namespace halsim {

void FrontEnd::reset(double pedestalVolts)
{
    from_ = target_ = pedestalVolts;
    changedNs_ = 0;
    humVolts_ = humHz_ = humPhase_ = 0.0;
    // A level remembered from before the reset could otherwise be returned for the same board time
    // after it.
    memo_ = false;
}

void FrontEnd::setPedestal(double volts, uint64_t nowNs)
{
    // Takes the level reached so far, so it must run before the target and time are overwritten; a
    // move in mid-settling then causes no jump.
    from_ = pedestalVolts(nowNs);
    target_ = volts;
    changedNs_ = nowNs;
    memo_ = false;
}

double FrontEnd::pedestalVolts(uint64_t nowNs) const
{
    if (memo_ && nowNs == memoNs_) return memoVolts_;
    const double dt = static_cast<double>(nowNs - changedNs_);
    memo_ = true;
    memoNs_ = nowNs;
    // Moving from 2.0 V to 2.4 V, one time constant (10 us) later: 2.4 - 0.4 x 0.368 = 2.253 V.
    memoVolts_ = target_ + (from_ - target_) * decayFactor(-dt / kPedestalSettleNs);
    return memoVolts_;
}

double FrontEnd::inputOffsetVolts(uint64_t nowNs) const
{
    if (humVolts_ == 0.0) return 0.0;
    return humVolts_ * std::sin(2.0 * std::numbers::pi * humHz_ * static_cast<double>(nowNs) * 1e-9 + humPhase_);
}

}  // namespace halsim
