// The on-board LED: its supply as the slow-control ADC reads it; see leds.h.
#include "leds.h"

namespace halsim {

void Leds::reset()
{
    supplyOn_ = triggerPath_ = false;
    delayCode_ = 0;
}

uint16_t Leds::supplyAdcCount() const
{
    return supplyOn_ ? static_cast<uint16_t>(kSupplyVolts * kAdcCountsPerVolt) : 0;
}

}  // namespace halsim
