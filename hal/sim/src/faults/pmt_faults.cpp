// Defects of the PMT.
#include "board.h"
#include "faults/fault_groups.h"

namespace halsim {

namespace {

// The tube has lost its vacuum (or its dynode chain is open): no gain, no
// pulses, whatever the voltage.
void pmtDead(Board &b)
{
    b.pmt().kill();
}

}  // namespace

std::span<const FaultDefinition> pmtFaults()
{
    static const FaultDefinition defs[] = {
        {{"pmt_dead", "PMT dead (lost vacuum): no gain and no pulses at any voltage"}, pmtDead},
    };
    return defs;
}

}  // namespace halsim
