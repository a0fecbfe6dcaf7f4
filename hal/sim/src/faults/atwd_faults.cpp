// Defects of the ATWD digitizers.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> atwdFaults()
{
    static const FaultDefinition defs[] = {
        // Data line 9 of chip A's readout bus shorted to the supply.
        {{"atwd_a_bit9_stuck_high", "ATWD chip A data line 9 stuck high: samples below 512 read 512 too high"},
         "atwd.a.bit9.stuck1"},
        // A degraded input stage.
        {{"atwd_a_ch0_noisy", "ATWD chip A channel 0 input stage adds 4 counts rms of white noise"},
         "atwd.a.ch0.noise=4"},
        // Input amplifiers dead: every conversion reads 0.
        {{"atwd_a_ch0_dead", "ATWD chip A channel 0 dead: every sample reads 0"}, "atwd.a.ch0.dead"},
        {{"atwd_b_ch0_dead", "ATWD chip B channel 0 dead: every sample reads 0"}, "atwd.b.ch0.dead"},
        {{"atwd_a_ch3_dead", "ATWD chip A channel 3 (the multiplexer's) dead: every sample reads 0"},
         "atwd.a.ch3.dead"},
        // A leaky transistor steals part of chip A's delay-line bias current.
        {{"atwd_a_sampling_slow", "ATWD chip A samples 65 MHz slower at every setting: its delay line is starved"},
         "atwd.a.sampling=-65"},
    };
    return defs;
}

}  // namespace halsim
