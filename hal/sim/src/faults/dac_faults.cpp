// Defects of the DAC bank.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> dacFaults()
{
    static const FaultDefinition defs[] = {
        // The pedestal DAC's load line is open: it keeps the nominal level
        // the boot loader left.
        {{"pedestal_dac_stuck", "front-end pedestal DAC ignores writes: the baseline stays at the power-on level"},
         "dac.7.open"},
        // A 2.5 V reference fitted instead of 5 V.
        {{"pedestal_dac_half_reference",
          "front-end pedestal DAC with a 2.5 V reference: half the level and half the gain"},
         "dac.7.reference=0.5"},
    };
    return defs;
}

}  // namespace halsim
