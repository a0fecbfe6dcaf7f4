// Defects of the DAC bank.
#include "board.h"
#include "faults/fault_groups.h"
#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {

// The pedestal DAC's load line is open: it keeps the nominal level the
// boot loader left and ignores every write.
void pedestalStuck(Board &b)
{
    b.dacs().breakLoad(KEB_HAL_DAC_PMT_FE_PEDESTAL);
}

// The pedestal DAC has a 2.5 V reference fitted instead of 5 V: it moves
// the front end with half the gain, around half the level.
void pedestalHalfReference(Board &b)
{
    b.dacs().scaleReference(KEB_HAL_DAC_PMT_FE_PEDESTAL, 0.5);
}

}  // namespace

std::span<const FaultDefinition> dacFaults()
{
    static const FaultDefinition defs[] = {
        {{"pedestal_dac_stuck", "front-end pedestal DAC ignores writes: the baseline stays at the power-on level"},
         pedestalStuck},
        {{"pedestal_dac_half_reference",
          "front-end pedestal DAC with a 2.5 V reference: half the level and half the gain"},
         pedestalHalfReference},
    };
    return defs;
}

}  // namespace halsim
