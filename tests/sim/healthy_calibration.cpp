// The healthy board's calibration; see healthy_calibration.h. Ranges are
// those sim_calibrate saw over 1000 seeds (1 to 1000), widened a little;
// array rows bound every element.
#include "healthy_calibration.h"

namespace calibration {

// Holds the expected span of the suite's outputs on a healthy board as one constant table, and
// hands it out whole or filtered by test name. healthyRanges() builds the table on its first call
// and returns a reference to that same object afterwards; rangesOf() goes through it and copies
// out the rows of one test. sim_calibrate calls rangesOf() for each output it has seen, picks the
// row by output name and compares the seen minimum and maximum with it. The table is the only
// state and is const, so the order of calls does not matter.
const std::vector<HealthyRange> &healthyRanges()
{
    // A row reads: test, output, lowest and highest healthy value, then a text giving the test's
    // own limit, or "none" with the value's origin. sim_calibrate compares only the two numbers,
    // both inclusive: a measured_rate of 1220 or 1230 lies inside 1220..1230, 1231 is flagged
    // OUTSIDE. Numbers are in the output's own unit, so noise_mean 100350..100650 means 100.35 to
    // 100.65 bins. Derived values are whole: 1200 x 40 / 5000 is 9.6 and stands as 9..9. Test and
    // output together form the key, since atwd_spe_disc_threshold_dac is 0 under wave_floor but
    // 2231 under wave_floor_lone. Keep that pair unique: sim_calibrate does not stop at the first
    // match, so a later duplicate would override an earlier row's verdict.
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
        // ATWD signal tests
        {"wave_cathode_lone", "real_hv_output", 1180, 1200, "> 1140, < 1260 (0.95, 1.05 x 1200 V)"},
        {"wave_cathode_lone", "triggerable_spe_dac", 486, 491, "none: the search's own window 456..505"},
        {"wave_cathode_lone", "wave_rest_waveform", 100, 100, "none: 100 with pedestal subtraction"},
        {"wave_cathode_lone", "atwd_waveform_width", 8, 10, "> 7, <= 10"},
        {"wave_cathode_lone", "atwd_waveform_amplitude", 7, 12, "none: about the expected 9"},
        {"wave_cathode_lone", "atwd_waveform_position", 5, 7, "> 2, <= 9"},
        {"wave_cathode_lone", "atwd_expected_amplitude", 9, 9, "none: 1200 x 40 / 5000"},
        {"wave_cathode_lone", "atwd_waveform_pmt_spe", 98, 113, "none: the averaged SPE pulse over 100"},
        {"wave_inject_lone", "triggerable_spe_dac", 486, 491, "none: the search's own window 456..505"},
        {"wave_inject_lone", "wave_rest_waveform", 100, 100, "none: 100 with pedestal subtraction"},
        {"wave_inject_lone", "atwd_waveform_width", 3, 5, "> 2, <= 5"},
        {"wave_inject_lone", "atwd_waveform_amplitude", 21, 29, "> 12, < 37 (E = 25)"},
        {"wave_inject_lone", "atwd_waveform_position", 5, 7, "> 2, <= 9"},
        {"wave_inject_lone", "atwd_expected_amplitude", 25, 25, "none: 5000 uV x 25 / 5000"},
        {"wave_inject_lone", "atwd_waveform_pulser_spe", 98, 129, "none: the averaged pulser pulse over 100"},
        // Skipped by the suite (its init asks for an external pulser); these
        // rows are its run on the bare bench, every capture timed out.
        {"wave_foreign_lone", "atwd_waveform_width", 127, 127, "none: the test always passes"},
        {"wave_foreign_lone", "atwd_waveform_amplitude", 0, 0, "none: the test always passes"},
        {"wave_foreign_lone", "atwd_waveform_position", 1, 1, ">= 1: a run that took its captures"},
        {"wave_foreign_lone", "atwd_waveform_external_spe", 0, 0, "none: no capture arrived"},
        {"wave_cathode_lamp", "real_hv_output", 1166, 1190, "> 1140, < 1260 (0.95, 1.05 x 1200 V)"},
        {"wave_cathode_lamp", "real_LED_voltage", 19, 19, "none: the 20 V supply at 17 mV a count"},
        {"wave_cathode_lamp", "wave_rest_waveform", 100, 100, "none: 100 with pedestal subtraction"},
        {"wave_cathode_lamp", "atwd_waveform_width", 7, 10, "none: the flash's light, about 24 ns"},
        {"wave_cathode_lamp", "atwd_waveform_amplitude", 50, 70, "none: about 10 photoelectrons"},
        {"wave_cathode_lamp", "atwd_waveform_position", 23, 27, "none: the light 80 ns into the record"},
        {"wave_cathode_lamp", "atwd_waveform_pmtLED", 98, 175, "none: the averaged light pulse over 100"},
        {"wave_cathode_lamp", "LED_baseline_waveform", 100, 100, "none: 100 with pedestal subtraction"},
        {"wave_cathode_lamp", "LED_waveform_width", 3, 5, "none: the 8 ns current pulse"},
        {"wave_cathode_lamp", "LED_waveform_amplitude", 16, 24, "none: 10 mA at 2 V/A"},
        {"wave_cathode_lamp", "LED_waveform_position", 6, 8, "none: the current 20 ns into the record"},
        {"wave_cathode_lamp", "LED_waveform_pmtLED", 98, 125, "none: the averaged current pulse over 100"},
        {"wave_cathode_lamp", "light_pulse_count", 450, 800, "none: of 1000 lit captures"},
        {"wave_tick_kick", "atwd_clock1x_amplitude", 480, 565, ">= 250, <= 800"},
        {"wave_tick_kick", "atwd_sampling_speed_MHz", 285, 315, ">= 250, <= 350"},
        {"wave_tick_kick", "atwd_sampling_speed_dac_300MHz", 700, 1000, "<= 4094"},
        {"wave_tick_kick", "atwd_clock1x_waveform", 110, 720, "none: the clock's 0 / 0.5 V over the baseline"},
        // FADC family
        {"stream_rest", "stream_rest_mean", 170, 196, "101..249 and within 80 of the expected 184"},
        {"stream_rest", "stream_rest_rms", 0, 0, "< 3000 (thousandths of a count, whole counts averaged)"},
        {"stream_rest", "stream_rest_min", 168, 194, "max - min <= 10"},
        {"stream_rest", "stream_rest_max", 173, 200, "max - min <= 10"},
        {"stream_amp_kick", "stream_rest_mean", 170, 196, "none: the pulse's baseline"},
        {"stream_amp_kick", "stream_amp_inject_amplitude", 7, 10, "4..12 (8 +/- 4 for 5000 uV)"},
        {"stream_amp_kick", "stream_amp_inject_width", 4, 4, "3..5"},
        {"stream_amp_kick", "stream_amp_inject_position", 7, 7, "6..9"},
        {"stream_amp_kick", "stream_amp_inject_waveform", 98, 111, "none: the averaged pulse, baseline at 100"},
        {"stream_amp_inject", "triggerable_spe_dac", 487, 490, "none: the threshold scanSPE found (noise edge + 5)"},
        {"stream_amp_inject", "stream_rest_mean", 170, 196, "none: the pulse's baseline"},
        {"stream_amp_inject", "stream_amp_inject_amplitude", 7, 10, "4..12 (8 +/- 4 for 5000 uV)"},
        {"stream_amp_inject", "stream_amp_inject_width", 4, 4, "3..5"},
        {"stream_amp_inject", "stream_amp_inject_position", 7, 7, "6..9"},
        {"stream_amp_inject", "stream_amp_inject_waveform", 98, 111, "none: the averaged pulse, baseline at 100"},
        {"stream_amp_foreign", "stream_amp_inject_amplitude", 0, 0,
         "none: skipped, its init returns 0 (no external pulser; it always fails)"},
        // discriminator family
        {"gate_probe", "gate_probe_noise_band", 480, 482, "none: the noise peak at the pedestal's zero (481)"},
        {"gate_probe", "gate_probe_begin_flat_range", 483, 486, "end - begin + 1 > 2"},
        {"gate_probe", "gate_probe_end_flat_range", 577, 577, "end - begin + 1 > 2 (the sweep's last step)"},
        {"gate_probe", "gate_probe_flat_range_rate", 770, 790,
         "none: 781.25 per 10 ms at 78125 Hz (the table's 78 kHz)"},
        {"gate_probe", "gate_probe_edge_pos", 4900, 5020, "none: edge (beyond the sweep) to noise peak, uV"},
        {"gate_probe", "gate_probe_noise_uvolt", 0, 0, "< 200"},
        {"gate_probe", "disc_sum_waveform", 0, 4000, "none: the rate curve, counts per 10 ms"},
        {"inject_lone_crowd", "measured_rate", 1220, 1230,
         "deviation from actual_rate truncated to -10..10 %: 1070..1330 at 1200 Hz (the pulser runs at 1220.7 Hz)"},
        {"inject_lone_crowd", "actual_rate", 1200, 1200, "none: the table rate nearest 1200 Hz"},
        {"inject_lone_crowd", "discriminator_dac", 490, 490, "none: 500 uV above the pedestal"},
        // High-voltage family
        {"cathode_supply_climb", "hv_worst_set_mvolt", 0, 1600000,
         "none: the worst step's set point, 0 when none differs"},
        {"cathode_supply_climb", "hv_worst_read_mvolt", 0, 1603500, "|read - set| <= 5000 mV"},
        {"cathode_supply_steady", "hv_read_mean_mvolt", 1197500, 1202500, "|mean - 1200000| <= 5000 mV"},
        {"cathode_supply_steady", "hv_read_min_mvolt", 1196500, 1201500, "|min - mean| <= 5000 mV"},
        {"cathode_supply_steady", "hv_read_max_mvolt", 1198500, 1203500, "|max - mean| <= 5000 mV"},
        {"cathode_supply_steady", "hv_read_rms_mvolt", 180, 500, "<= 1000 mV"},
        {"cathode_crest_dip", "pv_ratio_10", 20, 100, ">= 20"},
        {"cathode_crest_dip", "hist_spe_peak", 0, 300, "none: the SPE peak of the last try"},
        {"cathode_crest_dip", "spe_disc_dac", 500, 550, "none: 500 up to 550"},
        {"cathode_crest_dip", "hv_set_volt", 1150, 1650, "none: the bisection's range"},
        {"cathode_crest_dip", "hist_array", 0, 2000, "none: the last try's histogram"},
        // Flasher family
        {"beacon_glow", "max_current_err_pct", 0, 4, "<= 5 %"},
        {"beacon_glow", "worst_linearity_brightness", 0, 127, "none: the setting of the worst point"},
        {"beacon_glow", "worst_linearity_led", 0, 12, "none: the LED of the worst point"},
        {"beacon_glow", "min_peak_brightness_atwd", 410, 540, "> 360"},
        {"beacon_glow", "worst_brightness_led", 1, 12, "none: the weakest LED"},
        {"beacon_glow", "led_avg_current", 440, 1030, "none: the full-brightness current + 1024"},
        {"beacon_span", "missing_width", 0, 0, "== 0"},
        {"beacon_span", "failing_led", 0, 0, "none: 0 when no width is missing"},
        {"beacon_span", "led_avg_current", 440, 1030, "none: the widest pulse's current + 1024"},
        // Local-coincidence family
        {"mirror_neighbor", "lc_tx_quiet", 1000, 1000, "== loop_count"},
        {"mirror_neighbor", "lc_tx_dwn_hi", 1000, 1000, "== loop_count"},
        {"mirror_neighbor", "lc_tx_dwn_lo", 1000, 1000, "== loop_count"},
        {"mirror_neighbor", "lc_tx_up_hi", 1000, 1000, "== loop_count"},
        {"mirror_neighbor", "lc_tx_up_lo", 1000, 1000, "== loop_count"},
        {"mirror_neighbor", "lc_tx_up_hi_dwn_high", 1000, 1000, "== loop_count"},
        {"mirror_neighbor", "lc_tx_up_hi_dwn_lo", 1000, 1000, "== loop_count"},
        {"mirror_neighbor", "lc_tx_up_lo_dwn_lo", 1000, 1000, "== loop_count"},
        {"mirror_neighbor", "lc_tx_up_lo_dwn_hi", 1000, 1000, "== loop_count"},
    };
    // The reference stays valid until the program's statics are destroyed, because the table is a
    // function-local static and not a temporary. Building it on first use also lets code that runs
    // during another file's static initialization call this without depending on the order in
    // which files are initialized; since C++11 a concurrent first call waits until the table is
    // complete.
    return table;
}

// Gets its result by a linear scan of the whole table on each call, which is cheap enough for a
// table of this size, and needs no index to be kept in step when rows are added. The name must
// match exactly, including case: "gate_probe" yields its seven rows, "gate" yields none. Rows come
// back in table order, and the caller still has to select by output name, as several outputs share
// a test.
std::vector<HealthyRange> rangesOf(const std::string &test)
{
    // Starts empty and stays so for a test without rows; that is a normal result, not an error.
    // sim_calibrate then prints its scalar outputs as MISSING and exits with 1, while its array
    // outputs show only "-" and do not affect the exit status. A misspelled test name in the table
    // has the same effect, so for an array it is easy to overlook.
    std::vector<HealthyRange> rows;
    // Binding by reference avoids copying rows that are then rejected; only matches are copied by
    // push_back. The loop runs to the end of the table instead of stopping after the first block
    // of matches, so a test's rows need not stand together. The comparison has a std::string on
    // its left, so it compares the characters of the names and not addresses.
    for (const HealthyRange &row : healthyRanges())
        if (test == row.test) rows.push_back(row);
    // Returned by value, so the caller owns its list and can change it without touching the shared
    // table. A range-for directly over the call, as in sim_calibrate, is fine: the loop keeps the
    // returned vector alive until it ends. A reference to a single row taken from the result must
    // not outlive that vector; for a lasting reference, use a row of healthyRanges().
    return rows;
}

}  // namespace calibration
