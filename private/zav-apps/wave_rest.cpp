/*
 * ATWD baseline test. Each of loop_count captures of one channel is reduced
 * to its baseline, the mean of its 128 samples. The test reports the mean,
 * spread, minimum and maximum of the baselines and their histogram, and
 * passes when the mean lies in 100..200 counts, the spread is at most 2
 * counts and no baseline strays from the mean by more than k spreads plus
 * one count, k growing with the number of captures.
 */
#include "wave_rest_entry.h"
#include "waveKit.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace {

const uint32_t kHistogramBins = 1024;
const uint32_t kMinMean = 100;
const uint32_t kMaxMean = 200;
const uint32_t kMaxRms = 2;

/* The reported statistics of one run. */
struct Baselines {
    double mean;
    double spread;
    double minimum;
    double maximum;
};

/* Outputs of a run refused or stopped before its captures: all 0. */
void clearOutputs(uint32_t *mean, uint32_t *rms, uint32_t *minimum, uint32_t *maximum, uint32_t *histogram)
{
    *mean = 0;
    *rms = 0;
    *minimum = 0;
    *maximum = 0;
    for (uint32_t i = 0; i < kHistogramBins; i++) histogram[i] = 0;
}

/* One capture's baseline: the mean of its 128 samples, in double precision. */
double captureBaseline(ATWD_CHIP chip, uint32_t channel, ATWD_TRIGGER trigger, short *work)
{
    captureATWDChannel(chip.triggerMask, trigger, channel, work);
    return static_cast<double>(sumATWDSamples(work)) / ATWD_SAMPLES;
}

/* Histogram bin of a baseline: truncated toward zero, low 10 bits. */
uint32_t histogramBin(double baseline)
{
    return static_cast<uint32_t>(static_cast<int32_t>(baseline)) & (kHistogramBins - 1);
}

/* Mean, sample standard deviation and extremes of n >= 2 baselines.
 * Minimum and maximum both start at the first baseline. */
Baselines statistics(const double *b, uint32_t n)
{
    Baselines s{0, 0, b[0], b[0]};
    for (uint32_t i = 0; i < n; i++) {
        if (b[i] < s.minimum)
            s.minimum = b[i];
        else if (b[i] > s.maximum)
            s.maximum = b[i];
    }
    double total = 0;
    for (uint32_t i = 0; i < n; i++) total += b[i];
    s.mean = total / n;
    double squares = 0;
    for (uint32_t i = 0; i < n; i++) squares += (b[i] - s.mean) * (b[i] - s.mean);
    s.spread = std::sqrt((1.0 / (n - 1)) * squares);
    return s;
}

/* Truncation toward zero into an unsigned output; a negative baseline
 * wraps as its 32-bit two's complement instead of being undefined. */
uint32_t truncated(double value)
{
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

/* Allowed standard deviations for loop_count captures, from the tail
 * probability 0.01 / loop_count; 0 outside the table. */
double allowedDeviations(uint32_t loop_count)
{
    double p = 0.01 / loop_count;
    if (p >= 1e-5 && p <= 1e-4) return 5.4;
    if (p >= 1e-6 && p < 1e-5) return 5.9;
    if (p >= 1e-7 && p < 1e-6) return 6.35;
    if (p >= 1e-8 && p < 1e-7) return 6.75;
    if (p >= 1e-9 && p < 1e-8) return 7.15;
    return 0;
}

/* The verdict, in this order: mean band, upper limit, lower limit, spread. */
bool passes(const Baselines &s, uint32_t mean, uint32_t rms, uint32_t loop_count)
{
    double k = allowedDeviations(loop_count);
    double upper = k * s.spread + s.mean + 1;
    double lower = s.mean - k * s.spread - 1;
    return mean >= kMinMean && mean <= kMaxMean && s.maximum <= upper && s.minimum >= lower && rms <= kMaxRms;
}

}  // namespace

BOOLEAN wave_restInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

BOOLEAN wave_restEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                       uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                       uint32_t atwd_chip_a_or_b, uint32_t atwd_channel, uint32_t atwd_trig_forced_or_spe,
                       uint32_t spe_discriminator_uvolt, uint32_t loop_count, uint32_t *wave_rest_mean,
                       uint32_t *wave_rest_rms, uint32_t *wave_rest_min, uint32_t *wave_rest_max,
                       uint32_t *wave_rest_histogram, uint32_t *atwd_spe_disc_threshold_dac)
{
    if (loop_count < 2) {
        clearOutputs(wave_rest_mean, wave_rest_rms, wave_rest_min, wave_rest_max, wave_rest_histogram);
        return refuseCountBelow("wave_rest", "loop_count", 2);
    }
    std::unique_ptr<double[]> baselines(new (std::nothrow) double[loop_count]());
    if (!baselines) {
        clearOutputs(wave_rest_mean, wave_rest_rms, wave_rest_min, wave_rest_max, wave_rest_histogram);
        return refuseRun("wave_rest", "no memory for the per-capture baselines");
    }

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    if (atwd_trig_forced_or_spe == 1)
        loadSPEThresholdUVolt(spe_discriminator_uvolt, wave_floor_dac, atwd_spe_disc_threshold_dac);
    if (prescanATWD(chip.triggerMask) != 0 || prescanATWD(chip.triggerMask) != 0) {
        clearOutputs(wave_rest_mean, wave_rest_rms, wave_rest_min, wave_rest_max, wave_rest_histogram);
        return 0;
    }

    for (uint32_t i = 0; i < kHistogramBins; i++) wave_rest_histogram[i] = 0;
    std::vector<short> work(ATWD_SAMPLES, 0);
    ATWD_TRIGGER trigger = selectATWDTrigger(atwd_trig_forced_or_spe);
    for (uint32_t i = 0; i < loop_count; i++) {
        baselines[i] = captureBaseline(chip, atwd_channel, trigger, work.data());
        wave_rest_histogram[histogramBin(baselines[i])]++;
    }

    Baselines s = statistics(baselines.get(), loop_count);
    *wave_rest_mean = truncated(s.mean);
    *wave_rest_rms = truncated(s.spread);
    *wave_rest_min = truncated(s.minimum);
    *wave_rest_max = truncated(s.maximum);
    return passes(s, *wave_rest_mean, *wave_rest_rms, loop_count) ? 1 : 0;
}
