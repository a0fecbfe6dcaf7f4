/*
 * FADC baseline test. With the PMT base off, loop_count forced FADC captures
 * are reduced to the average of their means, the average of their RMS in
 * whole counts, the lowest and highest sample and a histogram of the sample
 * codes (sample 0 of each capture is not entered). The test passes when the
 * average baseline lies within 80 counts of the level the reference and
 * pedestal DACs set and strictly between 100 and 250, the samples span at
 * most 10 codes and the average RMS is at most 2 whole counts.
 */
#include "stream_rest_entry.h"
#include "waveKit.h"

#include <cmath>
#include <vector>

namespace {

const uint32_t kHistogramBins = 1024;
/* Largest distance of the average baseline from the expected one, counts. */
const int64_t kMaxBaselineOffset = 80;
/* The average baseline must lie strictly between these, counts. */
const uint32_t kBaselineAbove = 100;
const uint32_t kBaselineBelow = 250;
/* Largest span of the samples (highest - lowest), codes. */
const uint32_t kMaxSpread = 10;
/* The reported RMS is in thousandths of a count and must stay below this:
 * an average of at most 2 whole counts. */
const uint32_t kRmsScale = 1000;
const uint32_t kRmsBelow = 3000;

/* What the captures add up to. The overall extremes start outside the
 * 10-bit range so the first capture sets them. */
struct Running {
    uint32_t meanSum = 0;
    uint32_t rmsSum = 0;
    int32_t maximum = 0;
    int32_t minimum = 1024;
};

/* Outputs of a refused run: all 0. */
void clearOutputs(uint32_t *mean, uint32_t *rms, uint32_t *minimum, uint32_t *maximum, uint32_t *histogram)
{
    *mean = 0;
    *rms = 0;
    *minimum = 0;
    *maximum = 0;
    for (uint32_t i = 0; i < kHistogramBins; i++) histogram[i] = 0;
}

/* The RMS of one capture about its mean: each square formed in 32-bit
 * integer arithmetic and summed unsigned, the sum over 512.0 in double. */
double captureRms(const short *samples, uint32_t mean)
{
    uint32_t squares = 0;
    for (int i = 0; i < FADC_SAMPLES; i++) {
        uint32_t d = static_cast<uint32_t>(samples[i] - static_cast<int32_t>(mean));
        squares += d * d;
    }
    return std::sqrt(squares / static_cast<double>(FADC_SAMPLES));
}

/* One capture into the running values and the histogram. Its extremes
 * start at sample 0; samples 1 to 511 move them and enter the histogram by
 * their low 10 bits. The RMS adds its whole counts. */
void addCapture(const short *samples, Running *run, uint32_t *histogram)
{
    int32_t lowest = samples[0];
    int32_t highest = samples[0];
    for (int i = 1; i < FADC_SAMPLES; i++) {
        if (samples[i] > highest) highest = samples[i];
        if (samples[i] < lowest) lowest = samples[i];
        histogram[samples[i] & (kHistogramBins - 1)]++;
    }
    uint32_t mean = fadcCaptureMean(samples);
    run->rmsSum = static_cast<uint32_t>(run->rmsSum + captureRms(samples, mean));
    run->meanSum += mean;
    if (highest > run->maximum) run->maximum = highest;
    if (lowest < run->minimum) run->minimum = lowest;
}

/* The baseline the DACs set on a healthy board, counts:
 * (V_ref - V_ped + 1 V) / 2 V x 1023, computed in double, held in single
 * precision, then floored. 184 for 700 and 1925; negative when the
 * pedestal is far above the reference. */
int32_t expectedBaseline(uint32_t fadc_reference_dac, uint32_t wave_floor_dac)
{
    double vRef = fadc_reference_dac * 2.5 / 1023;
    double vPed = wave_floor_dac * 5.0 / 4095;
    auto x = static_cast<float>((vRef - vPed + 1.0) / 2.0 * 1023.0);
    return static_cast<int32_t>(std::floor(x));
}

}  // namespace

BOOLEAN stream_restInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* A loop_count of 0 leaves nothing to average: refused before the board is
 * touched, every output 0, the reason in the error holder. */
BOOLEAN stream_restEntry(ZAV_DESCRIPTOR *, uint32_t fadc_reference_dac, uint32_t wave_floor_dac, ULONG loop_count,
                         uint32_t *stream_rest_mean, uint32_t *stream_rest_rms, uint32_t *stream_rest_min,
                         uint32_t *stream_rest_max, uint32_t *stream_rest_histogram)
{
    if (loop_count == 0) {
        clearOutputs(stream_rest_mean, stream_rest_rms, stream_rest_min, stream_rest_max, stream_rest_histogram);
        return refuseCountBelow("stream_rest", "loop_count", 1);
    }
    std::vector<short> samples(FADC_SAMPLES, 0);
    halWriteDAC(KEB_HAL_DAC_FAST_ADC_REF, fadc_reference_dac);
    halUSleep(500000);
    halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, wave_floor_dac);
    halUSleep(500000);
    halPowerDownBase();

    Running run;
    for (uint32_t i = 0; i < kHistogramBins; i++) stream_rest_histogram[i] = 0;
    for (ULONG i = 0; i < loop_count; i++) {
        captureFADCForced(samples.data());
        addCapture(samples.data(), &run, stream_rest_histogram);
    }

    uint32_t mean = run.meanSum / loop_count;
    *stream_rest_mean = mean;
    *stream_rest_rms = run.rmsSum / loop_count * kRmsScale;
    *stream_rest_min = static_cast<uint32_t>(run.minimum);
    *stream_rest_max = static_cast<uint32_t>(run.maximum);

    int64_t offset = static_cast<int64_t>(mean) - expectedBaseline(fadc_reference_dac, wave_floor_dac);
    bool near = offset >= -kMaxBaselineOffset && offset <= kMaxBaselineOffset;
    bool inWindow = mean > kBaselineAbove && mean < kBaselineBelow;
    bool quiet = *stream_rest_max - *stream_rest_min <= kMaxSpread && *stream_rest_rms < kRmsBelow;
    return near && inWindow && quiet ? 1 : 0;
}
