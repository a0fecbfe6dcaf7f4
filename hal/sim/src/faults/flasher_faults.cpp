// Defects of the flasher board.
#include "board.h"
#include "faults/fault_groups.h"

namespace halsim {

namespace {

// LED 7 is open: its driver passes no current, it never lights.
void flasherLed7Dead(Board &b)
{
    b.flasher().killLed(7);
}

// Data line 5 of the width latch stuck low: settings with bit 5 give the
// widths of 32 settings less, so the widths of settings 32-63 and 96-127
// never come.
void flasherWidthBit5StuckLow(Board &b)
{
    b.flasher().stickWidthLow(1u << 5);
}

// Data line 6 of the brightness latch stuck low: settings 64-127 flash as
// 0-63, so the brightness falls back in the middle of its range.
void flasherBrightnessBit6StuckLow(Board &b)
{
    b.flasher().stickBrightnessLow(1u << 6);
}

}  // namespace

std::span<const FaultDefinition> flasherFaults()
{
    static const FaultDefinition defs[] = {
        {{"flasher_led7_dead", "flasher LED 7 open: it never lights"}, flasherLed7Dead},
        {{"flasher_width_bit5_stuck_low",
          "flasher width latch bit 5 stuck low: the widths of settings 32-63 and 96-127 never come"},
         flasherWidthBit5StuckLow},
        {{"flasher_brightness_bit6_stuck_low",
          "flasher brightness latch bit 6 stuck low: settings 64-127 flash as 0-63"},
         flasherBrightnessBit6StuckLow},
    };
    return defs;
}

}  // namespace halsim
