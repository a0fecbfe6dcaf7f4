/*
 * ATWD pedestal test on SPE discriminator triggers. With the PMT base off,
 * the SPE threshold is raised from just below the nominal pedestal level
 * until one armed discriminator trigger completes within 1 ms; the pattern
 * is then averaged over captures on that threshold and judged like the
 * forced-trigger pedestal: no zero sample, maximum at most 1022, peak to
 * peak at most 59. "atwd_ch0_clamp" is accepted and not used.
 */
#include "wave_floor_lone_entry.h"
#include "waveKit.h"

namespace {

/* Threshold search around the nominal level n (speDACNominal, millivolt
 * scale, loaded as it is): from n*0.95 up to n*1.05 in steps of n*0.005 (at
 * least 1), all truncated. Returns the first threshold whose armed trigger
 * completed within 1 ms, 0 when none did (a find at 0 cannot be told apart).
 * Every try drops its trigger; the DAC keeps the last value tried. The
 * products are taken in extended precision, like waveKit's window. */
uint32_t searchThreshold(ULONG mask, int32_t nominal)
{
    const long double n = nominal;
    int64_t step = static_cast<int64_t>(n * 0.005);
    if (step <= 0) step = 1;
    int64_t last = static_cast<int64_t>(n * 1.05);
    for (int64_t t = static_cast<int64_t>(n * 0.95); t <= last; t += step) {
        halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, static_cast<ULONG>(t));
        hal_FPGA_TEST_trigger_disc(mask);
        halUSleep(1000);
        bool fired = hal_FPGA_TEST_readout_done(mask) != 0;
        hal_FPGA_TEST_clear_trigger();
        if (fired) return static_cast<uint32_t>(t);
    }
    return 0;
}

}  // namespace

BOOLEAN wave_floor_loneInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Fails when no threshold is found, on the pattern verdict, and before
 * touching the board when loop_count is 0 (nothing to average; the reason is
 * left in the error holder) or when the prescan capture never completes.
 * Without a threshold found the threshold output is 0 and the pattern and
 * amplitude are not written. */
BOOLEAN wave_floor_loneEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                             uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                             uint32_t, uint32_t atwd_chip_a_or_b, uint32_t atwd_channel, uint32_t loop_count,
                             uint32_t *wave_floor_amplitude, uint32_t *wave_floor_pattern,
                             uint32_t *atwd_spe_disc_threshold_dac)
{
    *atwd_spe_disc_threshold_dac = 0;
    if (loop_count == 0) return refuseCountBelow("wave_floor_lone", "loop_count", 1);

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    if (prescanATWD(chip.triggerMask) != 0) return 0;
    halPowerDownBase();
    int32_t nominal = speDACNominal(0.0f, static_cast<int32_t>(wave_floor_dac));
    *atwd_spe_disc_threshold_dac = searchThreshold(chip.triggerMask, nominal);
    if (*atwd_spe_disc_threshold_dac == 0) return 0;

    sumATWDCaptures(chip.triggerMask, ATWD_TRIGGER_SPE, atwd_channel, loop_count, wave_floor_pattern);
    reverseATWDIntWaveform(wave_floor_pattern);
    divideATWDWaveform(wave_floor_pattern, loop_count);
    return judgeATWDPedestal(wave_floor_pattern, wave_floor_amplitude);
}
