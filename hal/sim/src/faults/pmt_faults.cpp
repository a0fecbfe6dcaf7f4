// Defects of the PMT.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> pmtFaults()
{
    static const FaultDefinition defs[] = {
        // Lost vacuum, or an open dynode chain.
        {{"pmt_dead", "PMT dead (lost vacuum): no gain and no pulses at any voltage"}, "pmt.dead"},
    };
    return defs;
}

}  // namespace halsim
