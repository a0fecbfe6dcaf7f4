// The front-end test pulser; see pulser.h.
#include "pulser.h"

#include <cmath>

namespace halsim {

void Pulser::reset()
{
    on_ = false;
    code_ = 0;
    divider_ = 1.0;
}

uint64_t Pulser::nextPulseNs(uint64_t nowNs) const
{
    const double period = 1e9 / rateHz();
    return static_cast<uint64_t>(std::ceil(static_cast<double>(nowNs) / period) * period);
}

}  // namespace halsim
