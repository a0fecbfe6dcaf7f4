/*
 * ATWD pedestal test. The pedestal pattern of one channel of one chip is
 * averaged over loop_count captures (forced, or on the SPE discriminator at
 * the given threshold), reported reversed with its peak-to-peak amplitude,
 * and judged by judgeATWDPedestal: no averaged sample 0, none above 1022,
 * amplitude at most 59 counts.
 */
#include "wave_floor_entry.h"
#include "waveKit.h"

BOOLEAN wave_floorInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* A loop_count of 0 is refused before the board is touched, and a prescan
 * capture that never completes stops the test before its captures: both
 * fail with amplitude and pattern 0 and the reason in the error holder. */
BOOLEAN wave_floorEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                        uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                        uint32_t atwd_chip_a_or_b, uint32_t atwd_channel, uint32_t atwd_trig_forced_or_spe,
                        uint32_t spe_descriminator_uvolt, uint32_t loop_count, uint32_t *wave_floor_amplitude,
                        uint32_t *wave_floor_pattern, uint32_t *atwd_spe_disc_threshold_dac)
{
    *wave_floor_amplitude = 0;
    clearATWDWaveform(wave_floor_pattern);
    if (loop_count == 0) return refuseCountBelow("wave_floor", "loop_count", 1);

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    if (atwd_trig_forced_or_spe == 1)
        loadSPEThresholdUVolt(spe_descriminator_uvolt, wave_floor_dac, atwd_spe_disc_threshold_dac);
    if (prescanATWD(chip.triggerMask) != 0) return 0;

    sumATWDCaptures(chip.triggerMask, selectATWDTrigger(atwd_trig_forced_or_spe), atwd_channel, loop_count,
                    wave_floor_pattern);
    reverseATWDIntWaveform(wave_floor_pattern);
    divideATWDWaveform(wave_floor_pattern, loop_count);
    return judgeATWDPedestal(wave_floor_pattern, wave_floor_amplitude);
}
