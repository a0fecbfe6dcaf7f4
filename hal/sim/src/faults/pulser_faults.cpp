// Defects of the front-end test pulser.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> pulserFaults()
{
    static const FaultDefinition defs[] = {
        // The amplitude DAC's load line is open: it keeps its power-on 0.
        {{"pulser_dac_open", "front-end pulser amplitude DAC ignores writes: it stays at 0, the pulses have no height"},
         "dac.11.open"},
        // A stage of the rate generator divides by two.
        {{"pulser_half_rate", "front-end pulser rate generator divides by two: every rate is half its code's"},
         "pulser.rate=0.5"},
    };
    return defs;
}

}  // namespace halsim
