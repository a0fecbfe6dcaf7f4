/*
 * ATWD pedestal noise test. A first series of forced captures gives the
 * average pedestal of each of the 128 sample positions; every sample of a
 * second series is compared with it. Deviations from -100 to +100 counts are
 * histogrammed (bin k counts deviation k - 100); the largest deviation either
 * way is reported whatever its size. Mean and spread are in thousandths of a
 * bin, the mean measured on the bin index (100000 is centred).
 */
#include "wave_floor_jitter_entry.h"
#include "waveKit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kBins = 201;
constexpr int32_t kSpan = 100;

/* Pass limits: the mean bin strictly inside 95..105 (a mean deviation under
 * 5 counts either way), the spread under 2 bins, no deviation of 10 counts
 * or more either way. */
constexpr double kMinMeanBin = 95.0;
constexpr double kMaxMeanBin = 105.0;
constexpr double kMaxSpreadBins = 2.0;
constexpr uint32_t kMaxDeviation = 9;

/* "noise_mean" and "noise_rms" when fewer than two deviations were
 * histogrammed (or nothing was measured): the figures are undefined, and
 * this value lies far outside any pass window. */
constexpr uint32_t kUndefined = 0xFFFFFFFFu;

/* Folds one deviation into the maxima (signed comparisons; a positive
 * deviation never counts as a negative one) and, inside +-100, into the
 * histogram. The negation wraps rather than overflowing. */
void recordDeviation(int32_t d, uint32_t *positive_max, uint32_t *negative_max, uint32_t *histogram)
{
    int32_t negated = static_cast<int32_t>(0u - static_cast<uint32_t>(d));
    if (d > static_cast<int32_t>(*positive_max))
        *positive_max = static_cast<uint32_t>(d);
    else if (negated > static_cast<int32_t>(*negative_max))
        *negative_max = static_cast<uint32_t>(negated);
    if (d >= -kSpan && d <= kSpan) histogram[d + kSpan]++;
}

/* Second series: loop_count forced captures, each sample compared with the
 * pattern at its position (difference taken modulo 2^32, read as signed). */
void compareSeries(ATWD_CHIP chip, uint32_t channel, uint32_t loop_count, short *samples, const uint32_t *pattern,
                   uint32_t *positive_max, uint32_t *negative_max, uint32_t *histogram)
{
    for (uint32_t i = 0; i < loop_count; i++) {
        captureATWDChannel(chip.triggerMask, ATWD_TRIGGER_FORCED, channel, samples);
        for (int j = 0; j < ATWD_SAMPLES; j++) {
            uint32_t sample = static_cast<uint32_t>(static_cast<int32_t>(samples[j]));
            recordDeviation(static_cast<int32_t>(sample - pattern[j]), positive_max, negative_max, histogram);
        }
    }
}

/* Mean bin a = S / N and spread s = sqrt(1/(N-1) * sum h[k] (k - a)^2) in
 * double precision. Fails when N < 2, where they are undefined. */
bool histogramStatistics(const uint32_t *histogram, double *mean, double *spread)
{
    double n = 0.0;
    double s = 0.0;
    for (uint32_t k = 0; k < kBins; k++) {
        n += histogram[k];
        s += static_cast<double>(k) * histogram[k];
    }
    if (n < 2.0) return false;
    double a = s / n;
    double squares = 0.0;
    for (uint32_t k = 0; k < kBins; k++) {
        double dev = k - a;
        squares += histogram[k] * (dev * dev);
    }
    *mean = a;
    *spread = std::sqrt((1.0 / (n - 1.0)) * squares);
    return true;
}

}  // namespace

BOOLEAN wave_floor_jitterInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Fails on the noise window, and without measuring when loop_count is 0
 * (nothing to average; refused before the board is touched, the reason left
 * in the error holder) or the prescan capture never completes; maxima and
 * histogram then stay 0 and mean and rms read kUndefined. */
BOOLEAN wave_floor_jitterEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                               uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                               uint32_t atwd_chip_a_or_b, uint32_t atwd_channel, uint32_t loop_count,
                               uint32_t *noise_positive_max, uint32_t *noise_negative_max, uint32_t *noise_rms,
                               uint32_t *noise_mean, uint32_t *error_histogram)
{
    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    *noise_negative_max = 0;
    *noise_positive_max = 0;
    std::fill(error_histogram, error_histogram + kBins, 0u);
    *noise_mean = kUndefined;
    *noise_rms = kUndefined;
    if (loop_count == 0) return refuseCountBelow("wave_floor_jitter", "loop_count", 1);

    {
        std::vector<short> samples(ATWD_SAMPLES);
        std::vector<uint32_t> pattern(ATWD_SAMPLES);
        loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                     wave_floor_dac);
        if (prescanATWD(chip.triggerMask) != 0) return 0;
        // The pedestal of each position, kept in readout order.
        sumATWDCaptures(chip.triggerMask, ATWD_TRIGGER_FORCED, atwd_channel, loop_count, pattern.data());
        divideATWDWaveform(pattern.data(), loop_count);
        compareSeries(chip, atwd_channel, loop_count, samples.data(), pattern.data(), noise_positive_max,
                      noise_negative_max, error_histogram);
    }

    double mean = 0.0;
    double spread = 0.0;
    if (!histogramStatistics(error_histogram, &mean, &spread)) return 0;
    *noise_mean = static_cast<uint32_t>(mean * 1000.0);
    *noise_rms = static_cast<uint32_t>(spread * 1000.0);
    return mean > kMinMeanBin && mean < kMaxMeanBin && spread < kMaxSpreadBins &&
                   *noise_negative_max <= kMaxDeviation && *noise_positive_max <= kMaxDeviation
               ? 1
               : 0;
}
