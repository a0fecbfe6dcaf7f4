// Defects of the ATWD digitizers.
#include "board.h"
#include "faults/fault_groups.h"

namespace halsim {

namespace {

// Data line 9 of chip A's readout bus shorted to the supply: every sample
// of chip A reads with 512 added when below 512.
void bit9StuckHigh(Board &b)
{
    b.atwd().stickBits(0, 1u << 9, 0);
}

// A degraded input stage on chip A channel 0 adds 4 counts rms of white
// noise per sample.
void noisyChannel(Board &b)
{
    b.atwd().addNoise(0, 0, 4.0);
}

// Chip A channel 0's input amplifier is dead: every conversion reads 0.
void deadChannel(Board &b)
{
    b.atwd().killChannel(0, 0);
}

}  // namespace

std::span<const FaultDefinition> atwdFaults()
{
    static const FaultDefinition defs[] = {
        {{"atwd_a_bit9_stuck_high", "ATWD chip A data line 9 stuck high: samples below 512 read 512 too high"},
         bit9StuckHigh},
        {{"atwd_a_ch0_noisy", "ATWD chip A channel 0 input stage adds 4 counts rms of white noise"}, noisyChannel},
        {{"atwd_a_ch0_dead", "ATWD chip A channel 0 dead: every sample reads 0"}, deadChannel},
    };
    return defs;
}

}  // namespace halsim
