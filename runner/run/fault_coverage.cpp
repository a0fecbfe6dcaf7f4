// The suite's side of the fault profiles; see fault_coverage.h.
#include "fault_coverage.h"

namespace zavrun {

const std::vector<MustFail> &mustFailTable()
{
    static const std::vector<MustFail> table = {
        // ATWD pedestal family
        {"atwd_a_bit9_stuck_high", "wave_rest"},
        {"atwd_a_bit9_stuck_high", "wave_floor_glide_kick"},
        {"atwd_a_ch0_noisy", "wave_floor_jitter"},
        {"atwd_a_ch0_dead", "wave_floor"},
        {"atwd_a_ch0_dead", "wave_rest"},
        {"atwd_a_ch0_dead", "wave_floor_glide_kick"},
        {"atwd_a_ch0_dead", "wave_floor_lone"},
        {"pedestal_dac_stuck", "wave_floor_glide_kick"},
        {"pedestal_dac_half_reference", "wave_rest"},
        {"pedestal_dac_half_reference", "wave_floor_glide_kick"},
        {"spe_disc_dead", "wave_floor_lone"},
        {"front_end_hum", "wave_rest"},
        {"front_end_hum", "wave_floor_jitter"},
        // ATWD signal family
        {"atwd_a_bit9_stuck_high", "wave_tick_kick"},
        {"atwd_b_ch0_dead", "wave_cathode_lone"},
        {"atwd_b_ch0_dead", "wave_inject_lone"},
        {"atwd_a_ch3_dead", "wave_tick_kick"},
        {"atwd_a_sampling_slow", "wave_tick_kick"},
        {"pedestal_dac_half_reference", "wave_cathode_lone"},
        {"pedestal_dac_half_reference", "wave_inject_lone"},
        // Stale data from the last capture passes by chance (the test never
        // looks at the readout's time-out).
        {"spe_disc_dead", "wave_cathode_lone", 99.0 / 100},
        {"spe_disc_dead", "wave_inject_lone"},
        // The hum's phase is the board's: where the threshold search reads
        // its counter in the cycle decides (measured over 100 boards).
        {"front_end_hum", "wave_cathode_lone", 83.0 / 100},
        {"front_end_hum", "wave_inject_lone", 78.0 / 100},
        {"pulser_dac_open", "wave_inject_lone"},
        {"pmt_dead", "wave_cathode_lone"},
        {"hv_readback_low", "wave_cathode_lone"},
        {"hv_readback_low", "wave_cathode_lamp"},
        {"clock_1x_16mhz", "wave_tick_kick"},
        // FADC family
        {"fadc_bit7_stuck_low", "stream_rest"},
        {"fadc_noisy", "stream_rest"},
        {"fadc_shaper_slow", "stream_amp_kick"},
        {"fadc_shaper_slow", "stream_amp_inject"},
        {"pulser_dac_open", "stream_amp_kick"},
        {"pulser_dac_open", "stream_amp_inject"},
        {"pedestal_dac_half_reference", "stream_rest"},
        {"pedestal_dac_half_reference", "stream_amp_inject"},
        {"spe_disc_dead", "stream_amp_inject"},
        {"front_end_hum", "stream_amp_inject"},
        // discriminator family
        {"pulser_dac_open", "gate_probe"},
        {"pulser_dac_open", "inject_lone_crowd"},
        {"pulser_half_rate", "gate_probe"},
        {"pulser_half_rate", "inject_lone_crowd"},
        {"spe_counter_dead", "gate_probe"},
        {"spe_counter_dead", "inject_lone_crowd"},
        {"spe_disc_dead", "gate_probe"},
        {"spe_disc_dead", "inject_lone_crowd"},
        {"pedestal_dac_half_reference", "gate_probe"},
        {"pedestal_dac_half_reference", "inject_lone_crowd"},
        {"front_end_hum", "inject_lone_crowd"},
        {"front_end_hum", "gate_probe", 1.0 / 100},
        // High-voltage, flasher and local-coincidence families
        {"hv_dac_bit4_stuck_high", "cathode_supply_climb"},
        {"hv_dac_bit4_stuck_high", "cathode_supply_steady"},
        {"hv_regulation_oscillating", "cathode_supply_steady"},
        {"hv_readback_low", "cathode_supply_climb"},
        {"hv_readback_low", "cathode_supply_steady"},
        {"spe_disc_dead", "cathode_crest_dip"},
        {"pmt_dead", "cathode_crest_dip"},
        {"atwd_b_ch0_dead", "cathode_crest_dip"},
        {"pedestal_dac_half_reference", "cathode_crest_dip"},
        {"front_end_hum", "cathode_crest_dip", 4.0 / 300},
        {"atwd_a_ch3_dead", "beacon_glow"},
        {"atwd_a_ch3_dead", "beacon_span"},
        {"atwd_a_bit9_stuck_high", "beacon_glow"},
        {"atwd_a_bit9_stuck_high", "beacon_span"},
        {"flasher_led7_dead", "beacon_glow"},
        {"flasher_led7_dead", "beacon_span"},
        {"flasher_width_bit5_stuck_low", "beacon_span"},
        {"flasher_brightness_bit6_stuck_low", "beacon_glow"},
        {"lc_down_high_open", "mirror_neighbor"},
        {"lc_up_low_receiver_slow", "mirror_neighbor"},
    };
    return table;
}

const std::vector<NotCatchable> &notCatchableTable()
{
    static const std::vector<NotCatchable> table = {
        {"wave_foreign_lone",
         "it always passes: it judges nothing, and its init returns 0 (it needs an external pulser), so the suite "
         "skips it"},
        {"stream_amp_foreign",
         "no capture or analysis is defined for it: it fails on every board, so its init returns 0 and the suite "
         "skips it"},
    };
    return table;
}

const std::vector<Unobservable> &unobservableTable()
{
    static const std::vector<Unobservable> table = {
        {"dac.1.*",
         "DAC 1 (ATWD A ramp top) reaches only the slow-control ADC's read-back of the ramp top, which no test "
         "reads, and no test writes it: the ATWD's conversion follows its ramp rate and analog reference, not the "
         "ramp top"},
        {"dac.5.*",
         "DAC 5 (ATWD B ramp top) reaches only the slow-control ADC's read-back of the ramp top, which no test "
         "reads, and no test writes it: the ATWD's conversion follows its ramp rate and analog reference, not the "
         "ramp top"},
        {"dac.13.*",
         "no test writes DAC 13 (front-end lower clamp), and nothing the board lets a test read depends on its "
         "level"},
        {"dac.14.*",
         "the flasher board takes its light from its own brightness and width latches: DAC 14 (flasher "
         "reference), which the flasher tests set once, reaches nothing a test can read, and it has no read-back"},
    };
    return table;
}

namespace {

// Whether `name` matches `pattern`, where '*' stands for any text.
bool matches(const char *pattern, const char *name)
{
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
    return *name == *pattern && matches(pattern + 1, name + 1);
}

}  // namespace

std::string unobservableReason(const std::string &name)
{
    for (const Unobservable &row : unobservableTable())
        if (matches(row.pattern, name.c_str())) return row.reason;
    return "";
}

std::vector<std::string> mustFailUnder(const std::string &profile)
{
    std::vector<std::string> tests;
    for (const MustFail &row : mustFailTable())
        if (profile == row.profile && row.sometimes == 0) tests.push_back(row.test);
    return tests;
}

std::optional<double> sometimesFailing(const std::string &profile, const std::string &test)
{
    for (const MustFail &row : mustFailTable())
        if (profile == row.profile && test == row.test && row.sometimes > 0) return row.sometimes;
    return std::nullopt;
}

bool caughtByAProfile(const std::string &test)
{
    for (const MustFail &row : mustFailTable())
        if (test == row.test) return true;
    return false;
}

std::string notCatchableReason(const std::string &test)
{
    for (const NotCatchable &row : notCatchableTable())
        if (test == row.test) return row.reason;
    return "";
}

}  // namespace zavrun
