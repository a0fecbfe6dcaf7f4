/*
 * Flasher brightness test. Each of the twelve LEDs in turn is flashed at
 * the ten brightness settings 19, 31, ... 127 at one pulse width; its
 * current pulse, routed through the flasher's and the main board's
 * multiplexers to ATWD channel 3, is averaged over led_trig_cnt LED
 * triggers less a forced-trigger pedestal. The pulse's height is the mean
 * amplitude above half height (measured down from the record's first
 * sample); a straight line is fitted to height against setting
 * (linearFitInt) and each point's distance from it taken in percent.
 * Passes when no point is more than 5 % off its line and the weakest LED
 * gives more than 360 counts at full brightness. Reports the flasher
 * board's identification text and the full-brightness current averaged
 * over the LEDs.
 *
 * A pulse one sample wide keeps its largest amplitude as its height. A
 * point whose predicted height is 0 or not finite, or whose error does
 * not fit 32 bits, counts as 4294967295 % off (a linearity failure).
 */
#include "beacon_glow_entry.h"
#include "waveKit.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

namespace {

/* Verdict limits: percent off the line, ATWD counts at full brightness. */
constexpr uint32_t kMaxErrorPct = 5;
constexpr uint32_t kMinFullBrightnessAtwd = 360;

/* Brightness settings 19 + 12 i, i = 0 to 9; the last is full brightness. */
constexpr int kSettings = 10;
constexpr int32_t kFirstBrightness = 19;
constexpr int32_t kBrightnessStep = 12;

/* Sampling speed and flash-to-capture delay code. */
constexpr uint32_t kSamplingSpeed = 850;
constexpr uint32_t kLedDelay = 4;

/* An amplitude at or below this many counts is no pulse: width 0. */
constexpr int32_t kNoPulseAtwd = 10;

/* The error of a point that has none. */
constexpr uint32_t kUndefinedErrorPct = UINT32_MAX;

/* The identification buffer: kept for the life of the program, overwritten
 * by the next run. */
char flasherId[20];

/* Height of one averaged current: its largest amplitude down from sample
 * 0, then the mean amplitude strictly inside the half-height width (signed
 * division, truncating). */
int32_t pulseHeight(const int32_t *current)
{
    float amplitude[ATWD_SAMPLES];
    int32_t peak = 0;
    for (int j = 0; j < ATWD_SAMPLES; j++) {
        int32_t a = current[0] - current[j];
        amplitude[j] = static_cast<float>(a);
        if (a > peak) peak = a;
    }
    if (peak <= kNoPulseAtwd) return peak;
    int32_t rise = 0;
    int32_t width = halfHeightWidth(amplitude, 0.5 * peak, &rise);
    if (width <= 1) return peak;
    int32_t sum = 0;
    for (int32_t j = rise + 1; j < rise + width; j++) sum += current[0] - current[j];
    return sum / (width - 1);
}

/* A point's distance from its line in percent of the prediction, rounded
 * half away from zero. */
uint32_t errorPct(float predicted, int32_t height)
{
    if (!std::isfinite(predicted) || predicted == 0.0f) return kUndefinedErrorPct;
    double e = static_cast<double>(predicted - static_cast<float>(height)) * 100.0 / predicted;
    double rounded = std::fabs(e >= 0.0 ? std::trunc(e + 0.5) : std::trunc(e - 0.5));
    return rounded < static_cast<double>(kUndefinedErrorPct) ? static_cast<uint32_t>(rounded) : kUndefinedErrorPct;
}

}  // namespace

BOOLEAN beacon_glowInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* A led_trig_cnt of 0 is refused before the board is touched, as is a run
 * whose working storage cannot be obtained; the five scalar outputs are 0
 * then. A capture that does not complete ends the run with the flasher
 * board off: the test fails, the outputs holding the LEDs finished before
 * it and led_avg_current not written. */
BOOLEAN beacon_glowEntry(ZAV_DESCRIPTOR *, uint32_t atwd_chip_a_or_b, uint32_t beacon_span, uint32_t led_trig_cnt,
                         char **flasher_id, uint32_t *max_current_err_pct, uint32_t *worst_linearity_brightness,
                         uint32_t *worst_linearity_led, uint32_t *min_peak_brightness_atwd,
                         uint32_t *worst_brightness_led, uint32_t *led_avg_current)
{
    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    *max_current_err_pct = *worst_linearity_brightness = *worst_linearity_led = 0;
    *worst_brightness_led = *min_peak_brightness_atwd = 0;
    if (led_trig_cnt == 0) return refuseCountBelow("beacon_glow", "led_trig_cnt", 1);
    std::unique_ptr<FLASHER_STORAGE> storage(new (std::nothrow) FLASHER_STORAGE());
    if (!storage) return refuseRun("beacon_glow", "no memory for the working storage");

    const int32_t failed = startFlasherRun(chip, kSamplingSpeed, kLedDelay, flasherId, sizeof flasherId, storage.get());
    *flasher_id = flasherId;
    if (failed != 0) return 0;
    hal_FB_set_pulse_width(static_cast<UBYTE>(beacon_span));

    int32_t brights[kSettings];
    for (int i = 0; i < kSettings; i++) brights[i] = kFirstBrightness + kBrightnessStep * i;
    for (int led = 0; led < FLASHER_LEDS; led++) {
        hal_FB_enable_LEDs(static_cast<USHORT>(1u << led));
        hal_FB_select_mux_input(static_cast<UBYTE>(led + 1));
        int32_t peaks[kSettings];
        for (int i = 0; i < kSettings; i++) {
            hal_FB_set_brightness(static_cast<UBYTE>(brights[i]));
            if (averageFlasherCurrent(chip.triggerMask, led_trig_cnt, led, storage.get()) != 0) return 0;
            peaks[i] = pulseHeight(storage->current[led]);
        }

        float slope = 0.0f, intercept = 0.0f, rsqr = 0.0f;
        linearFitInt(brights, peaks, kSettings, &slope, &intercept, &rsqr);
        for (int i = 0; i < kSettings; i++) {
            float predicted = static_cast<float>(brights[i]) * slope + intercept;
            uint32_t error = errorPct(predicted, peaks[i]);
            if (error > *max_current_err_pct) {
                *max_current_err_pct = error;
                *worst_linearity_led = static_cast<uint32_t>(led + 1);
                *worst_linearity_brightness = static_cast<uint32_t>(brights[i]);
            }
        }
        const auto full = static_cast<uint32_t>(peaks[kSettings - 1]);
        if (led == 0 || full < *min_peak_brightness_atwd) {
            *min_peak_brightness_atwd = full;
            *worst_brightness_led = static_cast<uint32_t>(led + 1);
        }
    }
    hal_FB_disable();
    averageFlasherLeds(storage.get(), led_avg_current);
    return *max_current_err_pct <= kMaxErrorPct && *min_peak_brightness_atwd > kMinFullBrightnessAtwd ? 1 : 0;
}
