/*
 * PMT peak-to-valley test. The high voltage is searched by bisection
 * between 1150 V and 1650 V, starting at 1400 V, until the single-
 * photoelectron peak of the dark pulses' amplitude histogram sits in the
 * bin of the wanted ATWD amplitude (at most 20 tries). At each voltage the
 * SPE discriminator is raised from 500 until the dark rate is at most 400
 * per counting period (at most 550), pv_trig_cnt discriminator-triggered
 * captures are taken and the largest pedestal-subtracted sample of each is
 * histogrammed into 60 bins up to 5 x atwd_spe_height; the noise peak, the
 * valley after it and the SPE peak after that are searched for. A try whose
 * analysis finds all three moves the bisection; one that does not draws
 * the next voltage at random within the current range (rand). Passes when
 * the last try's peak-to-valley ratio is at least 2.0. The base is off
 * when the test returns.
 */
#include "cathode_crest_dip_entry.h"
#include "waveKit.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

const char kTest[] = "cathode_crest_dip";

/* Verdict: 10 x (SPE peak bin count / valley bin count) of the last try. */
constexpr uint32_t kMinRatio10 = 20;

/* Histogram: 60 bins up to 5 SPE heights, so the wanted peak is bin 12. */
constexpr int32_t kBins = 60;
constexpr uint32_t kHistSpeHeights = 5;

/* Search range and tries, volts. */
constexpr int32_t kRangeMinVolt = 1150;
constexpr int32_t kRangeMaxVolt = 1650;
constexpr uint32_t kMaxTries = 20;

/* Set-up: ATWD DACs, the first SPE threshold, the pedestal's 10 V. */
constexpr uint32_t kSamplingSpeed = 850;
constexpr uint32_t kRampTop = 2097;
constexpr uint32_t kRampRate = 3000;
constexpr uint32_t kAnalogRef = 2048;
constexpr uint32_t kFrontEndPedestal = 1925;
constexpr USHORT kPedestalHvCount = 20;
constexpr uint32_t kSettleUs = 5000000;
constexpr int32_t kPedestalCaptures = 500;

/* Discriminator: from 500 up to 550 until the dark rate is at most 400
 * counts per period, 0.5 s at each value. */
constexpr uint32_t kFirstThreshold = 500;
constexpr uint32_t kLastThreshold = 550;
constexpr int32_t kMaxDarkCounts = 400;
constexpr uint32_t kThresholdSettleUs = 500000;

/* Peak and valley search: fractions of the capture count and of a bin. */
constexpr double kNoiseFallFraction = 0.5;
constexpr double kNoiseMinShare = 0.05;
constexpr double kValleyRiseFactor = 1.25;
constexpr double kValleyMinShare = 0.01;
constexpr double kSpeFallFraction = 0.75;
constexpr double kSpeMinShare = 0.0125;

/* The three stages of the peak and valley search, applied in order to each
 * bin in turn. */
struct Peaks {
    int32_t noise_max = 0, valley = 0, spe_max = 0;
    bool found_noise_max = false, found_valley = false, found_spe_max = false;
    bool all() const { return found_noise_max && found_valley && found_spe_max; }
};

Peaks searchPeaks(const uint32_t *hist, uint32_t captures)
{
    Peaks p;
    const double n = captures;
    for (int32_t i = 0; i < kBins; i++) {
        if (!p.found_noise_max) {
            if (hist[i] > hist[p.noise_max]) p.noise_max = i;
            if (hist[i] < kNoiseFallFraction * hist[p.noise_max] && hist[p.noise_max] > kNoiseMinShare * n) {
                p.found_noise_max = true;
                p.valley = p.noise_max;
            }
        }
        if (p.found_noise_max && !p.found_valley) {
            if (hist[i] < hist[p.valley]) p.valley = i;
            if (hist[i] > kValleyRiseFactor * hist[p.valley] && hist[p.valley] > kValleyMinShare * n)
                p.found_valley = true;
        }
        if (p.found_valley && !p.found_spe_max) {
            if (hist[i] > hist[p.spe_max]) p.spe_max = i;
            if (hist[i] < kSpeFallFraction * hist[p.spe_max] && hist[p.spe_max] > kSpeMinShare * n)
                p.found_spe_max = true;
        }
    }
    return p;
}

/* The histogram bin of a capture's largest pedestal-subtracted sample. */
int32_t binOf(int32_t maximum, int32_t hist_max)
{
    if (maximum < 0) return 0;
    if (maximum >= hist_max) return kBins - 1;
    return maximum * kBins / hist_max;
}

/* A voltage drawn at random in the range: the difference in single
 * precision, the result truncated toward zero. */
int32_t randomVoltage(int32_t range_min, int32_t range_max)
{
    int r = std::rand();
    float difference = static_cast<float>(range_max - range_min);
    return static_cast<int32_t>(range_min + static_cast<double>(difference * static_cast<float>(r)) / 2147483648.0);
}

/* Raises the SPE threshold from 500 until the dark rate is at most 400 per
 * period, or 550 has been tried; the last value written. */
uint32_t setDarkThreshold()
{
    uint32_t threshold = kFirstThreshold;
    for (;; threshold++) {
        halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, threshold);
        halUSleep(kThresholdSettleUs);
        if (hal_FPGA_TEST_get_spe_rate() <= kMaxDarkCounts || threshold == kLastThreshold) break;
    }
    return threshold;
}

/* A capture that does not come: the base off, the test failed (the reason
 * is in the error holder). */
BOOLEAN abandon()
{
    halPowerDownBase();
    return 0;
}

}  // namespace

BOOLEAN cathode_crest_dipInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Every output is set to 0 first. A channel above 3, an SPE height of 0 or
 * capture maxima that cannot be stored are refused before the board is
 * touched. A prescan or capture that does not complete (a dead tube or
 * discriminator) ends the run: the base is powered down and the test fails,
 * the outputs holding the tries finished before it. */
BOOLEAN cathode_crest_dipEntry(ZAV_DESCRIPTOR *, uint32_t atwd_chip_a_or_b, uint32_t atwd_channel,
                               uint32_t atwd_spe_height, uint32_t pv_trig_cnt, uint32_t *pv_ratio_10,
                               uint32_t *hist_spe_peak, uint32_t *hist_array, uint32_t *spe_disc_dac,
                               uint32_t *hv_set_volt)
{
    *pv_ratio_10 = *hist_spe_peak = *spe_disc_dac = *hv_set_volt = 0;
    for (int32_t i = 0; i < kBins; i++) hist_array[i] = 0;
    if (atwd_channel >= ATWD_CHANNELS) return refuseRun(kTest, "atwd_channel must be 0 to 3");
    if (atwd_spe_height == 0) return refuseCountBelow(kTest, "atwd_spe_height", 1);

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    const ULONG mask = chip.triggerMask;
    std::vector<short> channel(ATWD_SAMPLES, 0);
    std::vector<int32_t> pedestal(ATWD_SAMPLES, 0);
    std::unique_ptr<int16_t[]> maxima(new (std::nothrow) int16_t[pv_trig_cnt]());
    if (!maxima) return refuseRun(kTest, "no memory for the maxima of pv_trig_cnt captures");

    loadATWDDACs(chip, kSamplingSpeed, kRampTop, kRampRate, kAnalogRef, kFrontEndPedestal);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, kFirstThreshold);

    halPowerUpBase();
    halEnableBaseHV();
    halWriteActiveBaseDAC(kPedestalHvCount);
    halUSleep(kSettleUs);

    if (prescanATWD(mask) != 0) return abandon();
    for (int32_t n = 0; n < kPedestalCaptures; n++) {
        hal_FPGA_TEST_trigger_forced(mask);
        if (collectATWDCapture(mask, atwd_channel, channel.data()) != 0) return abandon();
        for (int j = 0; j < ATWD_SAMPLES; j++) pedestal[j] += channel[j];
    }
    for (int32_t &p : pedestal) p /= kPedestalCaptures;

    int32_t hv_range_max = kRangeMaxVolt;
    int32_t hv_range_min = kRangeMinVolt;
    int32_t volts = (hv_range_max - hv_range_min) / 2 + hv_range_min;
    *hv_set_volt = static_cast<uint32_t>(volts);
    const auto hist_max = static_cast<int32_t>(kHistSpeHeights * atwd_spe_height);
    const uint32_t target_spe_bin = atwd_spe_height * kBins / static_cast<uint32_t>(hist_max);

    bool gain_found = false;
    for (uint32_t tries = 0; !gain_found && tries < kMaxTries; tries++) {
        setBaseVolts(static_cast<uint32_t>(volts));
        halUSleep(kSettleUs);
        *spe_disc_dac = setDarkThreshold();

        if (prescanATWD(mask) != 0) return abandon();
        for (uint32_t i = 0; i < pv_trig_cnt; i++) {
            hal_FPGA_TEST_trigger_disc(mask);
            if (collectATWDCapture(mask, atwd_channel, channel.data()) != 0) return abandon();
            int32_t largest = channel[0] - pedestal[0];
            for (int j = 1; j < ATWD_SAMPLES; j++)
                if (channel[j] - pedestal[j] > largest) largest = channel[j] - pedestal[j];
            maxima[i] = static_cast<int16_t>(largest);
        }

        for (int32_t i = 0; i < kBins; i++) hist_array[i] = 0;
        for (uint32_t i = 0; i < pv_trig_cnt; i++) hist_array[binOf(maxima[i], hist_max)]++;

        const Peaks peaks = searchPeaks(hist_array, pv_trig_cnt);
        *pv_ratio_10 = 0;
        *hist_spe_peak = 0;
        if (peaks.all()) {
            *pv_ratio_10 = hist_array[peaks.spe_max] * 10 / hist_array[peaks.valley];
            *hist_spe_peak = static_cast<uint32_t>(int64_t{peaks.spe_max} * hist_max / kBins);
            const auto spe_bin = static_cast<uint32_t>(peaks.spe_max);
            if (spe_bin == target_spe_bin)
                gain_found = true;
            else if (spe_bin < target_spe_bin)
                hv_range_min = volts;
            else
                hv_range_max = volts;
            volts = (hv_range_max - hv_range_min) / 2 + hv_range_min;
        } else {
            volts = randomVoltage(hv_range_min, hv_range_max);
        }
        *hv_set_volt = static_cast<uint32_t>(volts);
    }

    halPowerDownBase();
    return *pv_ratio_10 >= kMinRatio10 ? 1 : 0;
}
