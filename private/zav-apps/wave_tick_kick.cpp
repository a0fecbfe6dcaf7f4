/*
 * ATWD clock test. The board's 20 MHz oscillator, routed by the analog
 * multiplexer to channel 3, is averaged over loop_count forced captures; its
 * period in samples, by autocorrelation, gives the sampling rate. The same
 * with the sampling-speed DAC 500 counts higher gives a second rate, and the
 * line through both the setting for 300 MHz. Passes when the clock's
 * amplitude lies in 250..800 counts, the rate in 250..350 MHz and the
 * setting for 300 MHz at most 4094.
 */
#include "wave_tick_kick_entry.h"
#include "wave_tick_kick_period.h"
#include "waveKit.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

/* Verdict: kMinAmplitude <= amplitude <= kMaxAmplitude, kMinRateMHz <= rate
 * <= kMaxRateMHz, setting for 300 MHz <= kMaxDac300MHz (unsigned). */
constexpr uint32_t kMinAmplitude = 250;
constexpr uint32_t kMaxAmplitude = 800;
constexpr uint32_t kMinRateMHz = 250;
constexpr uint32_t kMaxRateMHz = 350;
constexpr uint32_t kMaxDac300MHz = 4094;

constexpr uint32_t kClockChannel = 3;
constexpr double kClockHz = 20000000.0;
constexpr double kTargetHz = 300000000.0;
constexpr uint32_t kHzPerMHz = 1000000;
/* The second measurement's sampling-speed setting, above the first. */
constexpr uint32_t kSpeedStep = 500;
constexpr ULONG kMuxSettleUs = 100;
constexpr ULONG kSpeedSettleUs = 10000;
/* The setting for 300 MHz when the two rates give no line to extrapolate
 * (equal rates, or a slope so flat the setting is beyond 64 bits): a value
 * the verdict refuses. */
constexpr uint32_t kNoSetting = UINT32_MAX;
/* Beyond this magnitude a setting does not fit the 64-bit integer it is
 * truncated to. */
constexpr double kLargestSetting = 9.2e18;

/* The setting for 300 MHz on the line through (x1, y1) and (x2, y2), taken
 * in single precision; the result truncated to 64 bits, its low 32 kept. */
uint32_t settingFor300MHz(uint32_t speed_dac, uint32_t f1, uint32_t f2)
{
    const float x1 = static_cast<float>(speed_dac);
    const float y1 = static_cast<float>(f1);
    const float x2 = static_cast<float>(speed_dac + kSpeedStep);
    const float y2 = static_cast<float>(f2);
    const float m = (y2 - y1) / (x2 - x1);
    if (m == 0.0f) return kNoSetting;
    const double setting = (kTargetHz - y1) / m + x1 + 0.5;
    if (!(std::fabs(setting) < kLargestSetting)) return kNoSetting;
    return static_cast<uint32_t>(static_cast<int64_t>(setting));
}

void clearOutputs(uint32_t *amplitude, uint32_t *mhz, uint32_t *dac300, uint32_t *waveform)
{
    *amplitude = 0;
    *mhz = 0;
    *dac300 = 0;
    clearATWDWaveform(waveform);
}

}  // namespace

float findFirstPeak(const uint32_t *c)
{
    int i = 0;
    while (i < ATWD_SAMPLES && c[i] != 0) i++;
    if (i == 0 || i == ATWD_SAMPLES) return -1.0f;
    uint32_t prev = 0;
    while (i <= ATWD_SAMPLES - 1 && c[i] >= prev) prev = c[i++];
    if (i >= ATWD_SAMPLES - 1) return -1.0f;
    const float y1 = static_cast<float>(c[i - 2]);
    const float y2 = static_cast<float>(c[i - 1]);
    const float y3 = static_cast<float>(c[i]);
    const float b = (4.0f * y2 - y3 - 3.0f * y1) / 2.0f;
    const float a = (y1 - 2.0f * y2 + y3) / 2.0f;
    return static_cast<float>(i - 2) - b / (2.0f * a);
}

/* The mean is truncated before it is taken out; the autocorrelation is
 * summed in 32 bits (wrapping, as the board's integers do) and its negative
 * lags set to 0. */
uint32_t findPeriod(const uint32_t *waveform)
{
    double total = 0.0;
    for (int i = 0; i < ATWD_SAMPLES; i++) total += waveform[i];
    const auto mean = static_cast<int32_t>(total / ATWD_SAMPLES);
    int32_t m[ATWD_SAMPLES];
    for (int i = 0; i < ATWD_SAMPLES; i++) m[i] = static_cast<int32_t>(waveform[i]) - mean;
    uint32_t c[ATWD_SAMPLES];
    for (int k = 0; k < ATWD_SAMPLES; k++) {
        uint32_t sum = 0;
        for (int j = 0; j < ATWD_SAMPLES; j++)
            sum += static_cast<uint32_t>(m[j]) * static_cast<uint32_t>(m[(j + k) % ATWD_SAMPLES]);
        const auto signedSum = static_cast<int32_t>(sum);
        c[k] = signedSum < 0 ? 0 : static_cast<uint32_t>(signedSum);
    }
    const float lag = findFirstPeak(c);
    return static_cast<uint32_t>(static_cast<int64_t>(lag * kClockHz));
}

BOOLEAN wave_tick_kickInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* A loop_count of 0 is refused before the board is touched, and a prescan
 * capture that never completes stops the test: both fail with every output
 * 0, the reason in the error holder. */
BOOLEAN wave_tick_kickEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                            uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                            uint32_t atwd_chip_a_or_b, uint32_t loop_count, uint32_t *atwd_clock1x_amplitude,
                            uint32_t *atwd_sampling_speed_MHz, uint32_t *atwd_sampling_speed_dac_300MHz,
                            uint32_t *atwd_clock1x_waveform)
{
    clearOutputs(atwd_clock1x_amplitude, atwd_sampling_speed_MHz, atwd_sampling_speed_dac_300MHz,
                 atwd_clock1x_waveform);
    if (loop_count == 0) return refuseCountBelow("wave_tick_kick", "loop_count", 1);

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    std::vector<uint32_t> faster(ATWD_SAMPLES, 0);
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    if (prescanATWD(chip.triggerMask) != 0) return 0;
    halSelectAnalogMuxInput(KEB_HAL_MUX_OSC_OUTPUT);
    halUSleep(kMuxSettleUs);

    const auto count = static_cast<int32_t>(loop_count);
    getSummedWaveform(count, chip.triggerMask, kClockChannel, atwd_clock1x_waveform);
    const uint32_t f1 = findPeriod(atwd_clock1x_waveform);
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    atwdPatternExtremes(atwd_clock1x_waveform, &minimum, &maximum);
    *atwd_clock1x_amplitude = maximum - minimum;

    halWriteDAC(chip.dacBase, atwd_sampling_speed_dac + kSpeedStep);
    halUSleep(kSpeedSettleUs);
    getSummedWaveform(count, chip.triggerMask, kClockChannel, faster.data());
    const uint32_t f2 = findPeriod(faster.data());

    *atwd_sampling_speed_dac_300MHz = settingFor300MHz(atwd_sampling_speed_dac, f1, f2);
    *atwd_sampling_speed_MHz = f1 / kHzPerMHz;
    return *atwd_clock1x_amplitude >= kMinAmplitude && *atwd_clock1x_amplitude <= kMaxAmplitude &&
                   *atwd_sampling_speed_MHz >= kMinRateMHz && *atwd_sampling_speed_MHz <= kMaxRateMHz &&
                   *atwd_sampling_speed_dac_300MHz <= kMaxDac300MHz
               ? 1
               : 0;
}
