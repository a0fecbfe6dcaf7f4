// Defects of the board's clocks.
#include "board.h"
#include "faults/fault_groups.h"
#include "hal/KEB_MB_pld.h"
#include "mux/square_clock.h"

namespace halsim {

namespace {

// The 1X clock's buffer to the multiplexer is fed from the wrong divider
// tap: the ATWD's oscillator input sees 16 MHz while the FPGA keeps its
// 20 MHz.
constexpr double kWrongOscillatorHz = 16.0e6;

void oscillatorAt16MHz(Board &b)
{
    b.connectMux(KEB_HAL_MUX_OSC_OUTPUT, std::make_unique<SquareClock>(kWrongOscillatorHz));
}

}  // namespace

std::span<const FaultDefinition> clockFaults()
{
    static const FaultDefinition defs[] = {
        {{"clock_1x_16mhz", "the 1X clock on the ATWD multiplexer runs at 16 MHz instead of 20 MHz"},
         oscillatorAt16MHz},
    };
    return defs;
}

}  // namespace halsim
