// Defects of the PMT's high-voltage base.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> hvFaults()
{
    static const FaultDefinition defs[] = {
        // Set points without bit 4 come out 16 counts (8 V) high.
        {{"hv_dac_bit4_stuck_high",
          "high-voltage DAC data line 4 stuck high: set points without bit 4 come out 8 V high"},
         "hv.dac.bit4.stuck1"},
        // A failed compensation capacitor: 1.2 V rms on the output.
        {{"hv_regulation_oscillating", "high-voltage regulation oscillates at 3.1 Hz by +/-1.7 V"},
         "hv.regulation.oscillating"},
        // The read-back divider's lower resistor has drifted.
        {{"hv_readback_low", "high-voltage read-back divider off: the read-back shows 8 % less than the output"},
         "hv.readback=0.92"},
    };
    return defs;
}

}  // namespace halsim
