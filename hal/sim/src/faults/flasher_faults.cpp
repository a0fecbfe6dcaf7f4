// Defects of the flasher board.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> flasherFaults()
{
    static const FaultDefinition defs[] = {
        {{"flasher_led7_dead", "flasher LED 7 open: it never lights"}, "flasher.led7.dead"},
        // Settings with bit 5 give the widths of 32 settings less.
        {{"flasher_width_bit5_stuck_low",
          "flasher width latch bit 5 stuck low: the widths of settings 32-63 and 96-127 never come"},
         "flasher.width.bit5.stuck0"},
        // The brightness falls back in the middle of its range.
        {{"flasher_brightness_bit6_stuck_low",
          "flasher brightness latch bit 6 stuck low: settings 64-127 flash as 0-63"},
         "flasher.brightness.bit6.stuck0"},
    };
    return defs;
}

}  // namespace halsim
