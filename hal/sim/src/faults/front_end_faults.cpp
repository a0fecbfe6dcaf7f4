// Defects of the PMT front end.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> frontEndFaults()
{
    static const FaultDefinition defs[] = {
        // Mains pickup from a broken ground: 6 counts on ATWD channel 0.
        {{"front_end_hum", "60 Hz pickup of 1.2 mV on the front-end input: the baseline wanders by 6 counts"},
         "frontend.hum=1.2"},
    };
    return defs;
}

}  // namespace halsim
