// Defects of the discriminators and their rate counters.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> discriminatorFaults()
{
    static const FaultDefinition defs[] = {
        {{"spe_disc_dead", "SPE discriminator output stuck low: it never counts and never triggers"}, "disc.spe.dead"},
        // The counter's count enable is open; the comparator still fires.
        {{"spe_counter_dead", "SPE rate counter never counts: it reads 0; the discriminator still triggers"},
         "counter.spe.dead"},
    };
    return defs;
}

}  // namespace halsim
