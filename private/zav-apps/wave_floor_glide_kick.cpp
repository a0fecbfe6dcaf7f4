/*
 * ATWD pedestal sweep test. With the PMT base off, the front-end pedestal DAC
 * is stepped through 0..4095 and the mean ATWD reading of one forced capture
 * is recorded for every setting. The gain in ATWD counts per volt is read off
 * that curve between the nominal pedestal and two reference points, either a
 * half and a full "full_range_mv" below it (clamp 0) or around the clamp
 * level; their ratio is the linearity in percent.
 */
#include "wave_floor_glide_kick_entry.h"
#include "waveKit.h"

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kSettings = 4096;

/* Pass limits: 400 < full-range gain <= 699 counts per volt and
 * 90 < linearity <= 109 percent. */
constexpr uint32_t kFullGainAbove = 400;
constexpr uint32_t kFullGainMax = 699;
constexpr uint32_t kLinearityAbove = 90;
constexpr uint32_t kLinearityMax = 109;

/* Where the gains are read on the sweep and the pedestal voltages (mV) that
 * go with those settings. Every index lies in 0..4095. */
struct ReferencePoints {
    uint32_t nominal;
    uint32_t half;
    uint32_t full;
    uint32_t nominal_mvolts;
    uint32_t half_range_mvolts;
    uint32_t full_range_mvolts;
};

/* A floating-point setting truncated toward zero; fails outside the sweep. */
bool sweepIndex(double setting, uint32_t *index)
{
    double truncated = std::trunc(setting);
    if (!(truncated >= 0.0 && truncated <= kSettings - 1)) return false;
    *index = static_cast<uint32_t>(truncated);
    return true;
}

/* The pedestal level of a DAC setting, 4096 counts for 5 V, truncated. */
uint32_t settingMillivolts(uint32_t setting)
{
    return static_cast<uint32_t>(setting * 5000.0 / 4096.0);
}

/* Half and full range below the nominal setting p: p - (R/2) and p - R, R
 * converted from mV to settings. Fails when either lies outside the sweep. */
bool fullRangePoints(uint32_t p, uint32_t range_mv, ReferencePoints *points)
{
    double nominal = p;
    if (!sweepIndex(nominal - (range_mv / 2.0) * 4096.0 / 5000.0, &points->half)) return false;
    if (!sweepIndex(nominal - range_mv * 4096.0 / 5000.0, &points->full)) return false;
    points->half_range_mvolts = settingMillivolts(points->half);
    points->full_range_mvolts = settingMillivolts(points->full);
    return true;
}

/* Clamp level q = clamp * 2.44140625 mV (single precision) as m settings: the
 * half point is p + m, the full point m itself. Fails when either lies
 * outside the sweep. */
bool clampPoints(uint32_t p, uint32_t clamp, ReferencePoints *points)
{
    float q = static_cast<float>(clamp * 2.44140625);
    uint32_t m = 0;
    if (!sweepIndex(q * 4096.0 / 5000.0, &m) || p + m > kSettings - 1) return false;
    uint32_t m2 = static_cast<uint32_t>(q * 4096.0 / 5000.0 / 2.0);
    points->half = p + m;
    points->half_range_mvolts = static_cast<uint32_t>(m2 * 5000.0 / 4096.0);
    points->full = m;
    points->full_range_mvolts = static_cast<uint32_t>(q);
    return true;
}

/* The reference points the inputs select; null when usable, otherwise why
 * not: a nominal setting or a point outside the sweep, or a point whose
 * voltage equals the nominal one (a gain without a voltage difference). */
const char *referencePoints(uint32_t p, uint32_t clamp, uint32_t range_mv, ReferencePoints *points)
{
    if (p > kSettings - 1) return "wave_floor_dac lies outside the sweep 0..4095";
    points->nominal = p;
    points->nominal_mvolts = settingMillivolts(p);
    if (clamp == 0 && !fullRangePoints(p, range_mv, points))
        return "full_range_mv puts a reference point outside the sweep 0..4095";
    if (clamp != 0 && !clampPoints(p, clamp, points))
        return "atwd_ch0_clamp puts a reference point outside the sweep 0..4095";
    if (points->half_range_mvolts == points->nominal_mvolts || points->full_range_mvolts == points->nominal_mvolts)
        return "a reference point lies at the nominal pedestal voltage, leaving no voltage difference for a gain";
    return nullptr;
}

/* A non-negative quotient truncated toward zero; one beyond 32 bits
 * saturates at 4294967295, far outside every pass window. */
uint32_t truncateSaturated(double value)
{
    double truncated = std::trunc(value);
    return truncated >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(truncated);
}

/* (reading - nominal reading) * 1000 / (nominal mV - point mV), each
 * difference taken modulo 2^32, so a curve moving the wrong way wraps to a
 * huge gain. The voltage difference is non-zero (referencePoints). */
uint32_t countsPerVolt(uint32_t reading, uint32_t nominal_reading, uint32_t nominal_mv, uint32_t point_mv)
{
    uint32_t counts = reading - nominal_reading;
    uint32_t millivolts = nominal_mv - point_mv;
    return truncateSaturated(counts * 1000.0 / millivolts);
}

/* Half-range gain as a percentage of the full-range gain; 0 when the
 * full-range gain is 0 (no ratio, and that gain fails anyway). */
uint32_t linearityPercent(uint32_t half_gain, uint32_t full_gain)
{
    if (full_gain == 0) return 0;
    return truncateSaturated(half_gain * 100.0 / full_gain);
}

/* For every setting v: pedestal DAC := v (no settling pause), one forced
 * capture, sweep[v] := sum of its samples / 128 (unsigned 32-bit). Leaves the
 * pedestal DAC at 4095. */
void sweepPedestal(ULONG mask, uint32_t channel, short *samples, uint32_t *sweep)
{
    for (uint32_t v = 0; v < kSettings; v++) {
        halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, v);
        captureATWDChannel(mask, ATWD_TRIGGER_FORCED, channel, samples);
        sweep[v] = static_cast<uint32_t>(sumATWDSamples(samples)) / ATWD_SAMPLES;
    }
}

}  // namespace

BOOLEAN wave_floor_glide_kickInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Passes when 400 < full-range gain <= 699 and 90 < linearity <= 109.
 * Inputs whose reference points fall outside the sweep or on the nominal
 * voltage are refused before the board is touched, and a prescan capture
 * that never completes stops the test before the sweep; both fail with the
 * three figures 0, the sweep not written and the reason in the error holder. */
BOOLEAN wave_floor_glide_kickEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                                   uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                                   uint32_t atwd_ch0_clamp, uint32_t atwd_chip_a_or_b, uint32_t atwd_channel,
                                   uint32_t full_range_mv, uint32_t *half_range_counts_per_volt,
                                   uint32_t *full_range_counts_per_volt, uint32_t *linearity_pedestal_percent,
                                   uint32_t *wave_floor_glide_kick)
{
    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    *half_range_counts_per_volt = 0;
    *full_range_counts_per_volt = 0;
    *linearity_pedestal_percent = 0;
    ReferencePoints points;
    if (const char *unusable = referencePoints(wave_floor_dac, atwd_ch0_clamp, full_range_mv, &points))
        return refuseRun("wave_floor_glide_kick", unusable);

    {
        std::vector<short> samples(ATWD_SAMPLES);
        loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                     wave_floor_dac);
        halPowerDownBase();
        if (prescanATWD(chip.triggerMask) != 0) return 0;
        sweepPedestal(chip.triggerMask, atwd_channel, samples.data(), wave_floor_glide_kick);
    }

    uint32_t pedestal_nominal = wave_floor_glide_kick[points.nominal];
    *half_range_counts_per_volt = countsPerVolt(wave_floor_glide_kick[points.half], pedestal_nominal,
                                                points.nominal_mvolts, points.half_range_mvolts);
    *full_range_counts_per_volt = countsPerVolt(wave_floor_glide_kick[points.full], pedestal_nominal,
                                                points.nominal_mvolts, points.full_range_mvolts);
    *linearity_pedestal_percent = linearityPercent(*half_range_counts_per_volt, *full_range_counts_per_volt);
    uint32_t full = *full_range_counts_per_volt;
    uint32_t linearity = *linearity_pedestal_percent;
    return full > kFullGainAbove && full <= kFullGainMax && linearity > kLinearityAbove && linearity <= kLinearityMax
               ? 1
               : 0;
}
