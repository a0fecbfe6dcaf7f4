// The suite's side of the fault profiles; see fault_coverage.h.
#include "fault_coverage.h"

namespace zavrun {

// One row per pair of profile and test, so a profile that fails several tests, or a test failed by
// several profiles, takes several rows. Built on the first call and returned by reference; both
// lookups below scan it from the top.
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
        // High-voltage, flasher and local-coincidence families
        {"hv_dac_bit4_stuck_high", "cathode_supply_climb"},
        {"hv_dac_bit4_stuck_high", "cathode_supply_steady"},
        {"hv_regulation_oscillating", "cathode_supply_steady"},
        {"hv_readback_low", "cathode_supply_climb"},
        {"hv_readback_low", "cathode_supply_steady"},
        {"spe_disc_dead", "cathode_crest_dip"},
        {"flasher_led7_dead", "beacon_glow"},
        {"flasher_led7_dead", "beacon_span"},
        {"flasher_width_bit5_stuck_low", "beacon_span"},
        {"flasher_brightness_bit6_stuck_low", "beacon_glow"},
        {"lc_down_high_open", "mirror_neighbor"},
        {"lc_up_low_receiver_slow", "mirror_neighbor"},
    };
    return table;
}

// With no rows, notCatchableReason returns "" for every test.
const std::vector<NotCatchable> &notCatchableTable()
{
    static const std::vector<NotCatchable> table = {};
    return table;
}

// Matches the whole profile name and keeps row order: "spe_disc_dead" gives wave_floor_lone, then
// cathode_crest_dip, though their rows lie in different groups. A name without rows gives an empty
// list.
std::vector<std::string> mustFailUnder(const std::string &profile)
{
    std::vector<std::string> tests;
    for (const MustFail &row : mustFailTable())
        if (profile == row.profile) tests.push_back(row.test);
    return tests;
}

// One matching row under any profile is enough, so removing a test's last row turns its answer to
// false.
bool caughtByAProfile(const std::string &test)
{
    for (const MustFail &row : mustFailTable())
        if (test == row.test) return true;
    return false;
}

// The first matching row decides. Since "" stands for no row, a row needs a non-empty reason to be
// noticed.
std::string notCatchableReason(const std::string &test)
{
    for (const NotCatchable &row : notCatchableTable())
        if (test == row.test) return row.reason;
    return "";
}

}  // namespace zavrun
