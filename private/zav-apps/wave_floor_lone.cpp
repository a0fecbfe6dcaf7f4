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

#include <algorithm>
#include <vector>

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

/* Sum of loop_count (at least 1) discriminator-triggered captures, reversed,
 * then divided by loop_count in unsigned 32-bit arithmetic. */
void averageDiscPattern(ULONG mask, uint32_t channel, uint32_t loop_count, short *samples, uint32_t *pattern)
{
    std::fill(pattern, pattern + ATWD_SAMPLES, 0u);
    for (uint32_t i = 0; i < loop_count; i++) {
        hal_FPGA_TEST_trigger_disc(mask);
        readoutATWDChannel(mask, channel, samples);
        for (int j = 0; j < ATWD_SAMPLES; j++) pattern[j] += static_cast<uint32_t>(static_cast<int32_t>(samples[j]));
    }
    reverseATWDIntWaveform(pattern);
    for (int j = 0; j < ATWD_SAMPLES; j++) pattern[j] /= loop_count;
}

/* Peak to peak of the pattern into *amplitude; passes when no sample is 0,
 * the maximum is at most 1022 and the amplitude at most 59. */
BOOLEAN judgePattern(const uint32_t *pattern, uint32_t *amplitude)
{
    uint32_t minimum = pattern[0];
    uint32_t maximum = pattern[0];
    for (int j = 1; j < ATWD_SAMPLES; j++) {
        if (pattern[j] < minimum)
            minimum = pattern[j];
        else if (pattern[j] > maximum)
            maximum = pattern[j];
    }
    *amplitude = maximum - minimum;
    return (minimum != 0 && maximum <= 1022 && maximum - minimum <= 59) ? 1 : 0;
}

}  // namespace

BOOLEAN wave_floor_loneInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Fails when no threshold is found, on the pattern verdict, and before
 * touching the board when loop_count is 0 (nothing to average) or when the
 * prescan capture never completes. Without a threshold found the threshold
 * output is 0 and the pattern and amplitude are not written. */
BOOLEAN wave_floor_loneEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                             uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                             uint32_t, uint32_t atwd_chip_a_or_b, uint32_t atwd_channel, uint32_t loop_count,
                             uint32_t *wave_floor_amplitude, uint32_t *wave_floor_pattern,
                             uint32_t *atwd_spe_disc_threshold_dac)
{
    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    *atwd_spe_disc_threshold_dac = 0;
    if (loop_count == 0) return 0;

    std::vector<short> samples(ATWD_SAMPLES);
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    if (prescanATWD(chip.triggerMask) != 0) return 0;
    halPowerDownBase();
    int32_t nominal = speDACNominal(0.0f, static_cast<int32_t>(wave_floor_dac));
    *atwd_spe_disc_threshold_dac = searchThreshold(chip.triggerMask, nominal);
    if (*atwd_spe_disc_threshold_dac == 0) return 0;

    averageDiscPattern(chip.triggerMask, atwd_channel, loop_count, samples.data(), wave_floor_pattern);
    return judgePattern(wave_floor_pattern, wave_floor_amplitude);
}
