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

// The SPE rate counter's count enable is open: the counter never counts
// and reads 0 after every period; the comparator still fires triggers.
void speCounterDead(Board &b)
{
    b.spe().killCounter();
}

}  // namespace

std::span<const FaultDefinition> discriminatorFaults()
{
    static const FaultDefinition defs[] = {
        {{"spe_disc_dead", "SPE discriminator output stuck low: it never counts and never triggers"}, speDiscDead},
        {{"spe_counter_dead", "SPE rate counter never counts: it reads 0; the discriminator still triggers"},
         speCounterDead},
    };
    return defs;
}

}  // namespace halsim
