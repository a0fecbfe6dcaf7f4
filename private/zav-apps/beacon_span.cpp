/*
 * Flasher width test. At one brightness each of the twelve LEDs in turn is
 * stepped through all 128 pulse-width settings; its current pulse on ATWD
 * channel 3, sampled fast (sampling speed 4095), is averaged over
 * led_trig_cnt LED triggers less a forced-trigger pedestal, and its width
 * at half height is interpolated between samples (amplitudes measured down
 * from the record's last sample, half of the mean amplitude above half
 * height). Passes when every LED produces every whole width from 7 to 50
 * samples at some setting. Reports the flasher board's identification
 * text, the last missing width with its LED, and the widest setting's
 * current averaged over the LEDs.
 *
 * A pulse one sample wide keeps its largest amplitude as its height, as in
 * the brightness test; a pulse still above half height at the record's end
 * reaches to it.
 */
#include "beacon_span_entry.h"
#include "waveKit.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

namespace {

/* Verdict: every whole width in this range, samples, from every LED. */
constexpr int32_t kFirstRequiredWidth = 7;
constexpr int32_t kLastRequiredWidth = 50;

constexpr int kWidthSettings = 128;

/* Sampling speed (fastest) and flash-to-capture delay code. */
constexpr uint32_t kSamplingSpeed = 4095;
constexpr uint32_t kLedDelay = 7;

/* A pulse at or below this many counts is none: width 0. */
constexpr double kNoPulseAtwd = 10.0;

/* The identification buffer: kept for the life of the program, overwritten
 * by the next run. */
char flasherId[20];

/* Where the amplitude crosses `half` between the previous sample (j - 1)
 * and sample j, by linear interpolation; the numerator in single
 * precision. */
float crossing(int32_t j, float previous, float amplitude, double half)
{
    auto numerator = static_cast<float>(half - previous);
    return static_cast<float>(j - 1) + numerator / (amplitude - previous);
}

/* Width at half height of one averaged current, in fractional samples:
 * its largest amplitude down from sample 127, then the mean amplitude
 * strictly inside the half-height width, then the rising and falling
 * crossings of half that. 0 for no pulse; negative when the pulse does not
 * fall back within the record. */
float pulseWidth(const int32_t *current)
{
    float amplitude[ATWD_SAMPLES];
    float peak = 0.0f;
    for (int j = 0; j < ATWD_SAMPLES; j++) {
        amplitude[j] = static_cast<float>(current[ATWD_SAMPLES - 1] - current[j]);
        if (amplitude[j] > peak) peak = amplitude[j];
    }
    if (peak > kNoPulseAtwd) {
        int32_t rise = 0;
        int32_t width = halfHeightWidth(amplitude, 0.5 * peak, &rise);
        if (width > 1) {
            float sum = 0.0f;
            for (int32_t j = rise + 1; j < rise + width; j++) sum += amplitude[j];
            peak = sum / static_cast<float>(width - 1);
        }
    }
    if (!(peak > kNoPulseAtwd)) return 0.0f;

    const double half = 0.5 * peak;
    float rise = 0.0f, fall = 0.0f, previous = 0.0f;
    bool risen = false;
    for (int32_t j = 0; j < ATWD_SAMPLES; j++) {
        if (!risen && j > 0 && amplitude[j] > half) {
            rise = crossing(j, previous, amplitude[j], half);
            risen = true;
        } else if (risen && amplitude[j] < half) {
            fall = crossing(j, previous, amplitude[j], half);
            break;
        }
        previous = amplitude[j];
    }
    return fall - rise;
}

/* Whether some width truncates toward zero to `required`. */
bool covers(const float *widths, int32_t required)
{
    for (int w = 0; w < kWidthSettings; w++)
        if (std::isfinite(widths[w]) && std::trunc(widths[w]) == static_cast<float>(required)) return true;
    return false;
}

}  // namespace

BOOLEAN beacon_spanInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* A led_trig_cnt of 0 is refused before the board is touched, as is a run
 * whose working storage cannot be obtained; missing_width and failing_led
 * are 0 then. A capture that does not complete ends the run with the
 * flasher board off: the test fails, the outputs holding the LEDs finished
 * before it and led_avg_current not written. */
BOOLEAN beacon_spanEntry(ZAV_DESCRIPTOR *, uint32_t atwd_chip_a_or_b, uint32_t beacon_glow, uint32_t led_trig_cnt,
                         char **flasher_id, uint32_t *missing_width, uint32_t *failing_led, uint32_t *led_avg_current)
{
    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    *missing_width = *failing_led = 0;
    if (led_trig_cnt == 0) return refuseCountBelow("beacon_span", "led_trig_cnt", 1);
    std::unique_ptr<FLASHER_STORAGE> storage(new (std::nothrow) FLASHER_STORAGE());
    if (!storage) return refuseRun("beacon_span", "no memory for the working storage");

    const int32_t failed = startFlasherRun(chip, kSamplingSpeed, kLedDelay, flasherId, sizeof flasherId, storage.get());
    *flasher_id = flasherId;
    if (failed != 0) return 0;
    hal_FB_set_brightness(static_cast<UBYTE>(beacon_glow));

    for (int led = 0; led < FLASHER_LEDS; led++) {
        hal_FB_enable_LEDs(static_cast<USHORT>(1u << led));
        hal_FB_select_mux_input(static_cast<UBYTE>(led + 1));
        float widths[kWidthSettings];
        for (int w = 0; w < kWidthSettings; w++) {
            hal_FB_set_pulse_width(static_cast<UBYTE>(w));
            if (averageFlasherCurrent(chip.triggerMask, led_trig_cnt, led, storage.get()) != 0) return 0;
            widths[w] = pulseWidth(storage->current[led]);
        }
        for (int32_t r = kFirstRequiredWidth; r <= kLastRequiredWidth; r++) {
            if (covers(widths, r)) continue;
            *failing_led = static_cast<uint32_t>(led + 1);
            *missing_width = static_cast<uint32_t>(r);
        }
    }
    hal_FB_disable();
    averageFlasherLeds(storage.get(), led_avg_current);
    return *missing_width == 0 ? 1 : 0;
}
