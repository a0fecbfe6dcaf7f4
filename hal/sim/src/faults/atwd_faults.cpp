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

// Chip B channel 0's input amplifier is dead: every conversion reads 0.
void chipBChannel0Dead(Board &b)
{
    b.atwd().killChannel(1, 0);
}

// Chip A channel 3's input amplifier (the multiplexer's) is dead.
void chipAChannel3Dead(Board &b)
{
    b.atwd().killChannel(0, 3);
}

// A leaky transistor steals part of chip A's delay-line bias current: the
// chip samples kSlowSamplingMHz slower at every setting.
constexpr double kSlowSamplingMHz = 65.0;

void chipASamplingSlow(Board &b)
{
    b.atwd().slowSampling(0, kSlowSamplingMHz);
}

}  // namespace

std::span<const FaultDefinition> atwdFaults()
{
    static const FaultDefinition defs[] = {
        {{"atwd_a_bit9_stuck_high", "ATWD chip A data line 9 stuck high: samples below 512 read 512 too high"},
         bit9StuckHigh},
        {{"atwd_a_ch0_noisy", "ATWD chip A channel 0 input stage adds 4 counts rms of white noise"}, noisyChannel},
        {{"atwd_a_ch0_dead", "ATWD chip A channel 0 dead: every sample reads 0"}, deadChannel},
        {{"atwd_b_ch0_dead", "ATWD chip B channel 0 dead: every sample reads 0"}, chipBChannel0Dead},
        {{"atwd_a_ch3_dead", "ATWD chip A channel 3 (the multiplexer's) dead: every sample reads 0"},
         chipAChannel3Dead},
        {{"atwd_a_sampling_slow", "ATWD chip A samples 65 MHz slower at every setting: its delay line is starved"},
         chipASamplingSlow},
    };
    return defs;
}

}  // namespace halsim
