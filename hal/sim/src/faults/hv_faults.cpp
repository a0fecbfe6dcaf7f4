// Defects of the PMT's high-voltage base.
#include "board.h"
#include "faults/fault_groups.h"

namespace halsim {

namespace {

// Data line 4 of the base's DAC shorted high: set points without bit 4 come
// out 16 counts (8 V) high.
void hvDacBit4StuckHigh(Board &b)
{
    b.base().stickDacBits(1u << 4);
}

// The regulation loop oscillates at 3.1 Hz by +/- 1.7 V (a failed
// compensation capacitor): 1.2 V rms on the output.
void hvRegulationOscillating(Board &b)
{
    b.base().oscillate(1.7, 3.1);
}

// The read-back divider's lower resistor has drifted: the read-back shows
// 8 % less than the output.
void hvReadbackLow(Board &b)
{
    b.base().scaleReadback(0.92);
}

}  // namespace

std::span<const FaultDefinition> hvFaults()
{
    static const FaultDefinition defs[] = {
        {{"hv_dac_bit4_stuck_high",
          "high-voltage DAC data line 4 stuck high: set points without bit 4 come out 8 V high"},
         hvDacBit4StuckHigh},
        {{"hv_regulation_oscillating", "high-voltage regulation oscillates at 3.1 Hz by +/-1.7 V"},
         hvRegulationOscillating},
        {{"hv_readback_low", "high-voltage read-back divider off: the read-back shows 8 % less than the output"},
         hvReadbackLow},
    };
    return defs;
}

}  // namespace halsim
