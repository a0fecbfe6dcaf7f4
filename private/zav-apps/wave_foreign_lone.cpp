/*
 * ATWD external SPE test. Pulses of a generator outside the board, fed to
 * the front end, are captured on the SPE discriminator at the threshold
 * given, loop_count of them averaged; the reversed average is analysed over
 * its first 50 samples: the peak among 0..49, the height above the lowest
 * value of 1..49, the width at half maximum with the right edge sought up
 * to 49. Judging the figures is left to whoever reads them: a run that
 * took its captures passes. The test needs the generator connected, so its
 * init routine returns 0 for the runner to tell. "atwd_ch0_clamp" is
 * accepted and not used.
 */
#include "wave_foreign_lone_entry.h"
#include "waveKit.h"

#include <vector>

namespace {

/* Only the first 50 samples of the reversed record are analysed. */
constexpr int32_t kLastAnalysed = 49;
constexpr ATWD_WINDOW kWindow = {kLastAnalysed, -1, -1};

/* The lowest value of indices 1..49, the peak's value the first candidate. */
uint32_t lowestValue(const uint32_t *waveform, int32_t peak)
{
    uint32_t lowest = waveform[peak];
    for (int32_t i = 1; i <= kLastAnalysed; i++)
        if (waveform[i] < lowest) lowest = waveform[i];
    return lowest;
}

/* A refused run: every output 0, the reason in the error holder. */
BOOLEAN refuse(uint32_t *width, uint32_t *amplitude, uint32_t *position, uint32_t *waveform, BOOLEAN reason)
{
    *width = 0;
    *amplitude = 0;
    *position = 0;
    clearATWDWaveform(waveform);
    return reason;
}

}  // namespace

/* The generator is not on the board: the runner learns the test needs
 * external set-up. */
BOOLEAN wave_foreign_loneInit(ZAV_DESCRIPTOR *)
{
    return 0;
}

/* Refused before the board is touched (every output 0, the reason in the
 * error holder, result 0): loop_count 0, atwd_channel above 3. A prescan
 * capture that never completes also fails the run, outputs unwritten. */
BOOLEAN wave_foreign_loneEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                               uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                               uint32_t, uint32_t atwd_chip_a_or_b, uint32_t atwd_channel, uint32_t triggerable_spe_dac,
                               uint32_t loop_count, uint32_t *atwd_waveform_width, uint32_t *atwd_waveform_amplitude,
                               uint32_t *atwd_waveform_position, uint32_t *atwd_waveform_external_spe)
{
    if (loop_count == 0)
        return refuse(atwd_waveform_width, atwd_waveform_amplitude, atwd_waveform_position, atwd_waveform_external_spe,
                      refuseCountBelow("wave_foreign_lone", "loop_count", 1));
    if (atwd_channel >= ATWD_CHANNELS)
        return refuse(atwd_waveform_width, atwd_waveform_amplitude, atwd_waveform_position, atwd_waveform_external_spe,
                      refuseRun("wave_foreign_lone", "atwd_channel must be a channel slot 0 to 3"));

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, triggerable_spe_dac);
    if (prescanATWD(chip.triggerMask) != 0) return 0;

    std::vector<short> capture(ATWD_SAMPLES, 0);
    averageATWDCaptures(chip.triggerMask, ATWD_TRIGGER_SPE, atwd_channel, loop_count, capture.data(),
                        atwd_waveform_external_spe);
    reverseATWDIntWaveform(atwd_waveform_external_spe);
    const int32_t peak = findATWDPeak(atwd_waveform_external_spe, kWindow);
    ATWD_PULSE pulse =
        measureATWDPulse(atwd_waveform_external_spe, kWindow, peak, lowestValue(atwd_waveform_external_spe, peak));
    *atwd_waveform_amplitude = pulse.amplitude;
    *atwd_waveform_width = pulse.width;
    *atwd_waveform_position = pulse.position;
    return 1;
}
