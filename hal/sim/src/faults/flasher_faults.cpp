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

// Data line 6 of the width latch stuck low: settings 64-127 give the widths
// of 0-63, so no pulse is wider than about 53 ns.
void flasherWidthBit6StuckLow(Board &b)
{
    b.flasher().stickWidthLow(1u << 6);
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
        {{"flasher_width_bit6_stuck_low", "flasher width latch bit 6 stuck low: widths of settings 64-127 fall back"},
         flasherWidthBit6StuckLow},
        {{"flasher_brightness_bit6_stuck_low",
          "flasher brightness latch bit 6 stuck low: settings 64-127 flash as 0-63"},
         flasherBrightnessBit6StuckLow},
    };
    return defs;
}

}  // namespace halsim
