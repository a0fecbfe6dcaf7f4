/*
 * ATWD pedestal test. The pedestal pattern of one channel of one chip is
 * averaged over loop_count captures (forced, or on the SPE discriminator at
 * the given threshold), reported reversed with its peak-to-peak amplitude,
 * and passes when no averaged sample is 0, none exceeds 1022 and the
 * amplitude is at most 59 counts.
 */
#include "wave_floor_entry.h"
#include "waveKit.h"
#include "zavKit.h"

#include <vector>

namespace {

/* Pass limits of the averaged pattern. */
const uint32_t kMaxSample = 1022;
const uint32_t kMaxAmplitude = 59;

/* Refuses a run that cannot average: no capture is taken, outputs are 0. */
BOOLEAN refuse(const char *reason, uint32_t *amplitude, uint32_t *pattern)
{
    zavError(reason);
    *amplitude = 0;
    for (int j = 0; j < ATWD_SAMPLES; j++) pattern[j] = 0;
    return 0;
}

/* Sets the SPE threshold from the microvolt input and reports it. */
void loadSPEThreshold(uint32_t uvolt, uint32_t pedestal_dac, uint32_t *threshold_dac)
{
    int32_t dac = speUVoltToDAC(thresholdInputUVolt(uvolt), static_cast<int32_t>(pedestal_dac));
    *threshold_dac = static_cast<uint32_t>(dac);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, static_cast<ULONG>(dac));
}

/* Sums loop_count captures of `channel` into pattern (zeroed by the caller). */
void accumulate(ATWD_CHIP chip, uint32_t channel, uint32_t forced_or_spe, uint32_t loop_count, uint32_t *pattern)
{
    std::vector<short> work(ATWD_SAMPLES, 0);
    for (uint32_t i = 0; i < loop_count; i++) {
        if (forced_or_spe == 0)
            hal_FPGA_TEST_trigger_forced(chip.triggerMask);
        else
            hal_FPGA_TEST_trigger_disc(chip.triggerMask);
        readoutATWDChannel(chip.triggerMask, channel, work.data());
        for (int j = 0; j < ATWD_SAMPLES; j++) pattern[j] += static_cast<uint32_t>(static_cast<int32_t>(work[j]));
    }
}

/* Peak-to-peak of the pattern; minimum and maximum both start at element 0. */
void extremes(const uint32_t *pattern, uint32_t *minimum, uint32_t *maximum)
{
    *minimum = pattern[0];
    *maximum = pattern[0];
    for (int j = 1; j < ATWD_SAMPLES; j++) {
        if (pattern[j] < *minimum)
            *minimum = pattern[j];
        else if (pattern[j] > *maximum)
            *maximum = pattern[j];
    }
}

}  // namespace

BOOLEAN wave_floorInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

BOOLEAN wave_floorEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                        uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                        uint32_t atwd_chip_a_or_b, uint32_t atwd_channel, uint32_t atwd_trig_forced_or_spe,
                        uint32_t spe_descriminator_uvolt, uint32_t loop_count, uint32_t *wave_floor_amplitude,
                        uint32_t *wave_floor_pattern, uint32_t *atwd_spe_disc_threshold_dac)
{
    if (loop_count == 0)
        return refuse("wave_floor: loop_count must be at least 1", wave_floor_amplitude, wave_floor_pattern);

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    for (int j = 0; j < ATWD_SAMPLES; j++) wave_floor_pattern[j] = 0;
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    if (atwd_trig_forced_or_spe == 1)
        loadSPEThreshold(spe_descriminator_uvolt, wave_floor_dac, atwd_spe_disc_threshold_dac);
    if (prescanATWD(chip.triggerMask) != 0) {
        *wave_floor_amplitude = 0;
        return 0;
    }

    accumulate(chip, atwd_channel, atwd_trig_forced_or_spe, loop_count, wave_floor_pattern);
    reverseATWDIntWaveform(wave_floor_pattern);
    for (int j = 0; j < ATWD_SAMPLES; j++) wave_floor_pattern[j] /= loop_count;

    uint32_t minimum = 0;
    uint32_t maximum = 0;
    extremes(wave_floor_pattern, &minimum, &maximum);
    *wave_floor_amplitude = maximum - minimum;
    return minimum != 0 && maximum <= kMaxSample && maximum - minimum <= kMaxAmplitude ? 1 : 0;
}
