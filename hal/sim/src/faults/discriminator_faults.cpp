// Defects of the discriminators and their rate counters.
#include "board.h"
#include "faults/fault_groups.h"

namespace halsim {

namespace {

// The SPE comparator's output is stuck low: it never counts, never fires.
void speDiscDead(Board &b)
{
    b.spe().kill();
}

}  // namespace

std::span<const FaultDefinition> discriminatorFaults()
{
    static const FaultDefinition defs[] = {
        {{"spe_disc_dead", "SPE discriminator output stuck low: it never counts and never triggers"}, speDiscDead},
    };
    return defs;
}

}  // namespace halsim
