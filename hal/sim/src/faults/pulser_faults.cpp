// Defects of the front-end test pulser.
#include "board.h"
#include "faults/fault_groups.h"
#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {

// The pulser amplitude DAC's load line is open: it keeps its power-on 0,
// so every pulser pulse has no height.
void amplitudeDacOpen(Board &b)
{
    b.dacs().breakLoad(KEB_HAL_DAC_INTERNAL_PULSER);
}

// A stage of the rate generator divides by two: every rate is halved
// (39 kHz for the 78 kHz code).
void halfRate(Board &b)
{
    b.pulser().divideRate(2.0);
}

}  // namespace

std::span<const FaultDefinition> pulserFaults()
{
    static const FaultDefinition defs[] = {
        {{"pulser_dac_open", "front-end pulser amplitude DAC ignores writes: it stays at 0, the pulses have no height"},
         amplitudeDacOpen},
        {{"pulser_half_rate", "front-end pulser rate generator divides by two: every rate is half its code's"},
         halfRate},
    };
    return defs;
}

}  // namespace halsim
