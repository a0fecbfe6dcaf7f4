// Defects of the fast ADC.
#include "board.h"
#include "faults/fault_groups.h"

namespace halsim {

namespace {

// Data line 7 of the FADC's output shorted to ground: every sample reads
// with bit 7 (128) cleared; the baseline at 184 reads 56.
void bit7StuckLow(Board &b)
{
    b.fadc().stickBits(0, 1u << 7);
}

// The converter's input buffer oscillates: 4 counts rms of extra noise on
// every sample.
void noisy(Board &b)
{
    b.fadc().addNoise(4.0);
}

// A shaping capacitor four times too large: pulses come out four times
// wider (280 ns) and, their charge kept, a quarter as high.
void slowShaper(Board &b)
{
    b.fadc().slowShaping(4.0);
}

}  // namespace

std::span<const FaultDefinition> fadcFaults()
{
    static const FaultDefinition defs[] = {
        {{"fadc_bit7_stuck_low", "FADC data line 7 stuck low: every sample reads 128 lower when bit 7 is set"},
         bit7StuckLow},
        {{"fadc_noisy", "FADC input buffer oscillating: 4 counts rms of noise on every sample"}, noisy},
        {{"fadc_shaper_slow", "FADC shaping amplifier four times slower: pulses four times wider and lower"},
         slowShaper},
    };
    return defs;
}

}  // namespace halsim
