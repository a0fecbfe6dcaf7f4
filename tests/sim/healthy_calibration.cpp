// The healthy board's calibration; see healthy_calibration.h. Ranges are
// those sim_calibrate saw over 1000 seeds (1 to 1000), widened a little;
// array rows bound every element.
#include "healthy_calibration.h"

namespace calibration {

const std::vector<HealthyRange> &healthyRanges()
{
    static const std::vector<HealthyRange> table = {
        // ATWD family
        {"wave_floor", "wave_floor_amplitude", 15, 35, "<= 59"},
        {"wave_floor", "wave_floor_pattern", 120, 180, "no sample 0, none above 1022"},
        {"wave_floor", "atwd_spe_disc_threshold_dac", 0, 0, "none: not written with the forced trigger"},
        {"wave_rest", "wave_rest_mean", 135, 165, "100..200"},
        {"wave_rest", "wave_rest_rms", 0, 0, "<= 2"},
        {"wave_rest", "wave_rest_min", 134, 164, ">= mean - k x rms - 1"},
        {"wave_rest", "wave_rest_max", 136, 166, "<= mean + k x rms + 1"},
        {"wave_rest", "atwd_spe_disc_threshold_dac", 0, 0, "none: not written with the forced trigger"},
        {"wave_floor_jitter", "noise_mean", 100350, 100650, "95000 < mean < 105000 (thousandths of a bin)"},
        {"wave_floor_jitter", "noise_rms", 995, 1045, "< 2000 (thousandths of a bin)"},
        {"wave_floor_jitter", "noise_positive_max", 3, 7, "<= 9"},
        {"wave_floor_jitter", "noise_negative_max", 2, 6, "<= 9"},
        {"wave_floor_glide_kick", "full_range_counts_per_volt", 510, 590, "401..699"},
        {"wave_floor_glide_kick", "half_range_counts_per_volt", 510, 592, "none: the linearity's numerator"},
        {"wave_floor_glide_kick", "linearity_pedestal_percent", 98, 101, "91..109"},
        {"wave_floor_lone", "atwd_spe_disc_threshold_dac", 2231, 2231,
         "a threshold in 2231..2462; the first value fires at once (MODEL.md)"},
        {"wave_floor_lone", "wave_floor_amplitude", 15, 35, "<= 59"},
        {"wave_floor_lone", "wave_floor_pattern", 120, 180, "no sample 0, none above 1022"},
    };
    return table;
}

std::vector<HealthyRange> rangesOf(const std::string &test)
{
    std::vector<HealthyRange> rows;
    for (const HealthyRange &row : healthyRanges())
        if (test == row.test) rows.push_back(row);
    return rows;
}

}  // namespace calibration
