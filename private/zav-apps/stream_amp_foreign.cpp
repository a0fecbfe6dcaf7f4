/*
 * FADC external pulser test. It prepares the FADC (reference and pedestal
 * DACs, PMT base off) and fails: no capture or analysis is defined for
 * pulses of an external pulser, and the bench connects none to the FADC.
 * Its init therefore returns 0, so that a suite reports it as needing
 * set-up it lacks rather than as a board failure, and leaves the reason in
 * the error holder; run on its own it still does what it defines.
 * "triggerable_spe_dac" and "loop_count" are accepted and not used; the
 * outputs are never written.
 */
#include "stream_amp_foreign_entry.h"
#include "hal/KEB_MB_pld.h"
#include "zavKit.h"

BOOLEAN stream_amp_foreignInit(ZAV_DESCRIPTOR *)
{
    zavError(
        "stream_amp_foreign: not implemented: no capture or analysis is defined for an external pulser, so "
        "the test always fails");
    return 0;
}

BOOLEAN stream_amp_foreignEntry(ZAV_DESCRIPTOR *, uint32_t fadc_reference_dac, uint32_t wave_floor_dac, uint32_t,
                                uint32_t, uint32_t *, uint32_t *, uint32_t *, uint32_t *)
{
    halWriteDAC(KEB_HAL_DAC_FAST_ADC_REF, fadc_reference_dac);
    halUSleep(500000);
    halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, wave_floor_dac);
    halUSleep(500000);
    halPowerDownBase();
    return 0;
}
