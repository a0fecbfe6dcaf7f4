// Defects of the fast ADC.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> fadcFaults()
{
    static const FaultDefinition defs[] = {
        // Data line 7 shorted to ground: the baseline at 184 reads 56.
        {{"fadc_bit7_stuck_low", "FADC data line 7 stuck low: every sample reads 128 lower when bit 7 is set"},
         "fadc.bit7.stuck0"},
        {{"fadc_noisy", "FADC input buffer oscillating: 4 counts rms of noise on every sample"}, "fadc.noise=4"},
        // A shaping capacitor four times too large: 280 ns wide pulses, a
        // quarter as high.
        {{"fadc_shaper_slow", "FADC shaping amplifier four times slower: pulses four times wider and lower"},
         "fadc.shaping=4"},
    };
    return defs;
}

}  // namespace halsim
