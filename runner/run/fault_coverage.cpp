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
        {"spe_disc_dead", "wave_cathode_lone"},
        {"spe_disc_dead", "wave_inject_lone"},
        {"front_end_hum", "wave_cathode_lone"},
        {"front_end_hum", "wave_inject_lone"},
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

std::vector<std::string> mustFailUnder(const std::string &profile)
{
    std::vector<std::string> tests;
    for (const MustFail &row : mustFailTable())
        if (profile == row.profile) tests.push_back(row.test);
    return tests;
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
