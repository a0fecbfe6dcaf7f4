// Defects of the board's clocks.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> clockFaults()
{
    static const FaultDefinition defs[] = {
        // The 1X clock's buffer to the multiplexer is fed from the wrong
        // divider tap; the FPGA keeps its 20 MHz.
        {{"clock_1x_16mhz", "the 1X clock on the ATWD multiplexer runs at 16 MHz instead of 20 MHz"}, "clock.1x=16"},
    };
    return defs;
}

}  // namespace halsim
