// The suite's side of the fault profiles; see fault_coverage.h.
#include "fault_coverage.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zavrun {

// Pairs a fault profile with a test that fails under it. The optional third figure splits the rows
// in two: mustFailUnder takes those where it is 0, sometimesFailing those where it is above 0, and
// caughtByAProfile takes both kinds. A pair belongs here once, since mustFailUnder would return a
// repeated one twice and sometimesFailing stops at the first it finds.
const std::vector<MustFail> &mustFailTable()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The fractions need a floating-point numerator: 99.0 / 100 is 0.99, while 99 / 100
    // would be integer 0 and turn the row into a certain failure.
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

// Tests that no fault profile can be expected to catch, each with its reason. Neither test named
// here has a row in mustFailTable. Keep it that way when adding to either table, or
// caughtByAProfile and notCatchableReason will contradict each other about the same test.
const std::vector<NotCatchable> &notCatchableTable()
{
    // The reason is handed out word for word by notCatchableReason, where "" means the test is not
    // listed, so a row needs a text that is not empty.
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

// Maps patterns of fault names to the reason no test can see those faults. The patterns follow the
// small grammar that matches reads: '*' for any text, "[0,4]" or "[0-3]" for a decimal number, '|'
// between alternatives. unobservableReason returns the first row that fits, so a broad pattern
// placed above a narrower one would hide the narrower one's reason. The dot after a number
// matters: "dac.1.*" takes "dac.1.open" but not "dac.12.open".
const std::vector<Unobservable> &unobservableTable()
{
    // Each row is a physics argument with its figures: what the DAC or line
    // drives, its step in that quantity, the narrowest band the healthy
    // boards of one setting fill at any valid input, and the verdict that
    // would have to see it. A shift smaller than that band leaves at least 1 %
    // of faulty boards inside any window that holds every healthy one. The
    // smallest members the rows leave out are seen by the production plan
    // at the input named, or stay escapes.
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
        {"dac.[0,4].bit[0-3].*",
         "a data bit k <= 3 of DAC 0 or 4 (ATWD A or B sampling speed, 0.1 MHz a count) moves its chip's rate by "
         "0.1 x 2^k MHz, at most 0.8 MHz (bit 3): 0.3 % of the rate, an eleventh of the chips' +/-3 % spread at "
         "one setting, a tenth of the 8 MHz between the slowest healthy chip and wave_tick_kick's 250 MHz floor "
         "and of the 10 MHz between the fastest and its 350 MHz; widths in samples move by at most 0.3 % (bit 4 "
         "and up, 1.6 MHz and more, take chips at the spread's edge past the limits on some boards: judged by "
         "measurement)"},
        {"dac.[2,6].bit[0-3].*|dac.[2,6].bit4.stuck0",
         "DAC 2 or 6 (ATWD A or B ramp rate D) scales every count of its chip by 3000 / D, so a bit k <= 4 "
         "stuck moves that gain by 2^k / (D +/- 2^k). A verdict sees a gain through a window that must hold "
         "the healthy boards: the narrowest is the averaged pedestal pattern's top against 1022, 1.8 % "
         "(993..1011 at analog reference 0, D 2034, 100 boards), held only while the pattern's amplitude stays "
         "<= 59 (D >= 1667), where bit 4 moves the gain by at most 16 / 1651 = 1 %; every other window is about "
         "12 % wide or more (the pulser's heights on channel 2 with the channel gains' +/-5 % and where a sample "
         "falls on the peak, the glide's 400..699 counts/V, the rest's 100..200) and, with the pulses inside "
         "0..1023, needs D >= 200 or so, where bit 4 moves the gain by at most 16 / 216 = 7.4 % (bits 5 and up "
         "are seen by the pulser on channel 2 at ramps 224, 260 and 320 on every board; bit 5, and bit 4 stuck at "
         "1, take boards at the band's edge past the window at ramp 260: judged by measurement)"},
        {"dac.3.bit[0-6].*",
         "a data bit k of DAC 3 (ATWD analog reference, both chips) moves every ATWD level by 0.25 x 2^k counts "
         "(times the ramp's gain, as the baselines), at most 16 counts (bit 6); the channels' baselines spread "
         "150 +/- 10 counts (20) at any setting, so no setting holds every healthy channel inside wave_rest's "
         "100..200 (or under wave_floor's 1022) and puts 99 % of faulty ones out, and every other verdict takes "
         "differences (amplitudes, widths, gains, noise) that a level shift leaves alone, or where a pulse clips "
         "at 1023 the same 20-count band (bit 7, 32 counts, is seen at settings 1920 and 2175)"},
        {"dac.10.bit[0-3].*",
         "a data bit k of DAC 10 (FADC reference, 2.5 V over 10 bits) moves the FADC baseline by 1.25 x 2^k "
         "counts, at most 10 (bit 3); the boards' baselines spread +/-8 counts (16) at any setting, so no setting "
         "holds every healthy board inside stream_rest's 101..249 and within 80 of its formula and puts 99 % of "
         "faulty ones out; the pulser tests measure heights and widths above the baseline, or where a pulse "
         "clips at 1023 the same 16-count band (bit 4, 20 counts, is seen at references 624 and 719, where the "
         "pedestal puts the 17-count band against one edge of the window)"},
        {"dac.12.*|led.*",
         "the on-board LED (its brightness DAC 12, its supply, the LED) reaches only its current on multiplexer "
         "input 2 and its light at the tube; the one test that flashes it, wave_cathode_lamp, reports both and "
         "judges only the high voltage's read-back (0.95..1.05 of its set point), which the LED does not touch, "
         "at every input; no other test flashes it"},
        {"dac.15.bit[0-2].*|dac.15.bit[3-9].stuck0|dac.15.open|dac.15.reference=*",
         "DAC 15 (multiplexer bias) lifts ATWD channel 3 by 0.1 x its voltage, 0.49 counts a count. Only "
         "wave_cathode_lamp writes it, and that test judges only the high voltage; every other test leaves it at "
         "its power-on 0, where a bit stuck at 0, an open load line or a wrong reference change nothing. A bit k "
         "<= 2 stuck at 1 lifts channel 3 by 0.49 x 2^k counts, at most 2 (bit 2); the clock test's amplitude "
         "(a difference) moves only where the clock's high half clips at 1023, and there the healthy clocks "
         "fill a band of 29 counts at any setting, against which a 2-count lift separates no board population "
         "(at 253..282, analog reference 15 and ramp 2567, 2000 boards, it fails none); the flasher tests' quiet level "
         "(793 +/- 10 counts) stays under the 1023 full scale (bit 3 stuck at 1, 4.5 counts after the gain, "
         "fails 5 of 2000 boards there, bits 4 and 5 some, bits 6 to 9 every board: judged by measurement)"},
        {"dac.[0,2,3,4,6,11].reference=*",
         "the board takes this DAC's setting as its count: the ATWD sampling speeds (DAC 0, 4), ramp rates (2, 6), "
         "analog reference (3) and the pulser's amplitude (11) follow the count loaded, not the DAC's output "
         "voltage, so a wrong reference moves only the DAC's read-back on the slow-control ADC, which no test "
         "reads"},
        {"hv.dac.bit[0-2].*",
         "a stuck line k <= 2 of the base's DAC (0.5 V a count) moves the output by 0.5 x 2^k V, at most 2 V "
         "(bit 2); the high-voltage tests judge the read-back within 5 V of the set point, and a board's read-back "
         "errs by at most 1.9 V at 1400 V (the transfer's +/-0.02 % and +/-0.25 V, the divider's +/-0.1 %), so "
         "no board's read-back leaves the window; at the tube 2 V in 800 V or more moves the gain by at most "
         "1.8 %, inside the tubes' +/-5 % (bit 3's 4 V passes the window on some boards and is judged by "
         "measurement)"},
        {"clock.2x=*",
         "the 40 MHz square reaches only the ATWD multiplexer's input, which no test selects (the clock test reads "
         "the 20 MHz oscillator, the LED and flasher tests their currents), and the FPGA keeps its own 40 MHz"},
        {"flasher.brightness.bit0.*|flasher.brightness.bit1.stuck1",
         "the brightness test's settings 19 + 12 i all have bits 0 and 1 set: stuck at 1 they change nothing, and "
         "bit 0 stuck at 0 lowers every point by the same step (3.8 mV), which the fitted line's intercept takes "
         "up, and full brightness by 0.8 %; the width test sees brightness only near the LEDs' turn-on, where "
         "n steps over it give n x 3.8 mV x (1 +/- 10 %) against about 11.4 mV (at 3 steps, setting 5, 4 of 8 "
         "boards fail): every healthy board needs 4 steps (13.7 mV at the weakest) and a lost step leaves 3, "
         "which half the boards pass (a lost bit 1, 2 steps, is seen at setting 6); a bit stuck at 1 only "
         "deepens the pulses"},
    };
    return table;
}

namespace {

// Whether the number `n` is in the set `set` ("0-7", "0,4", "2-5,9"; its
// closing ']' ends it).
bool inNumberSet(const char *set, unsigned long n)
{
    // Each turn handles one number or one range and leaves `set` at the next. For "2-5,9" and n =
    // 9, the first turn reads 2 to 5 and misses, the comma is stepped over, and the second turn
    // reads 9 to 9 and hits. An empty set "[]" matches nothing.
    while (*set != ']') {
        char *end = nullptr;
        // A lone number is a range of one, so `high` starts equal to `low` and changes only when a
        // '-' follows.
        unsigned long low = std::strtoul(set, &end, 10), high = low;
        // strtoul leaves `end` at its start when it finds no digits. Without this exit the loop
        // would stay on the same character for good; it also stops a set that runs out of text
        // before its ']'.
        if (end == set) return false;  // not a number: a malformed set matches nothing
        if (*end == '-') high = std::strtoul(end + 1, &end, 10);
        // Both ends of a range belong to it: "0-3" takes 0 and 3.
        if (n >= low && n <= high) return true;
        // Where no comma follows, `set` lands on whatever ended the number, normally the ']' that
        // ends the loop.
        set = *end == ',' ? end + 1 : end;
    }
    return false;
}

// Whether `name` matches the alternative that starts `pattern` (up to a '|'
// or the end): '*' stands for any text, "[set]" for a decimal number in the set.
bool matches(const char *pattern, const char *name)
{
    // The alternative is used up, so the name must be too: a pattern covers the whole name, not
    // just its beginning. "dac.3.bit[0-6].*" therefore needs the dot after the bit number to be
    // present in the name.
    if (*pattern == '\0' || *pattern == '|') return *name == '\0';
    // First lets '*' stand for nothing, then has it swallow one character and tries again with the
    // star still in place. The star may cross dots, so "dac.1.*" takes "dac.1.bit3.stuck0". Each
    // retry shortens the name, which ends the recursion, and its depth grows with the length of
    // the name.
    if (*pattern == '*') return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
    if (*pattern == '[') {
        // strtoul would skip leading blanks and accept a sign, so a digit is demanded first;
        // otherwise "bit+3" would pass for bit 3.
        if (std::isdigit(static_cast<unsigned char>(*name)) == 0) return false;
        char *end = nullptr;
        // Takes the whole run of digits, not one character: "bit12" against "bit[0-3]" reads 12
        // and fails, where a match by character would have accepted the 1.
        unsigned long n = std::strtoul(name, &end, 10);
        // Goes on behind the ']' in the pattern and behind the digits in the name. The strchr
        // result is used as found, so every '[' in a table pattern must have its ']'.
        return inNumberSet(pattern + 1, n) && matches(std::strchr(pattern, ']') + 1, end);
    }
    // A plain character has to be equal. The pattern's own end was dealt with above, so a name
    // that has run out compares unequal here and the recursion does not step past its terminator.
    return *name == *pattern && matches(pattern + 1, name + 1);
}

// Whether `name` matches any of the '|'-separated alternatives of `pattern`.
bool matchesAny(const char *pattern, const char *name)
{
    // `alt` is the start of the alternative being tried. The increment steps over the '|' that
    // strchr stopped at; without it the next search would find the same one again. The split
    // ignores brackets, so a '|' cannot be used inside a set.
    for (const char *alt = pattern;; ++alt) {
        if (matches(alt, name)) return true;
        alt = std::strchr(alt, '|');
        // No further '|' means the alternative just tried was the last.
        if (alt == nullptr) return false;
    }
}

}  // namespace

// Gives the reason a fault is out of reach of the tests, or "" when no row covers it.
// "dac.4.bit2.stuck0" fits "dac.[0,4].bit[0-3].*": 4 is in the first set, 2 in the second, and the
// star takes "stuck0". "dac.4.bit4.stuck0" misses that row because 4 lies outside 0-3, fits no
// other, and yields "".
std::string unobservableReason(const std::string &name)
{
    for (const Unobservable &row : unobservableTable())
        if (matchesAny(row.pattern, name.c_str())) return row.reason;
    return "";
}

// The tests that must fail under `profile`, in table order. For "front_end_hum" this leaves out
// wave_cathode_lone, wave_inject_lone, gate_probe and cathode_crest_dip, whose rows carry a
// fraction. An unknown profile gives an empty list, just as one with no certain failures would, so
// a misspelt name does not show.
std::vector<std::string> mustFailUnder(const std::string &profile)
{
    std::vector<std::string> tests;
    // Comparing a double with exactly 0 works here because the field holds a figure from the
    // table, not the outcome of a running calculation.
    for (const MustFail &row : mustFailTable())
        if (profile == row.profile && row.sometimes == 0) tests.push_back(row.test);
    return tests;
}

// The fraction recorded for a pair that fails only at times: 0.99 for "spe_disc_dead" with
// "wave_cathode_lone". Nothing comes back both for a pair that must fail, such as "spe_disc_dead"
// with "wave_inject_lone", and for a pair that is not in the table; mustFailUnder tells the two
// apart.
std::optional<double> sometimesFailing(const std::string &profile, const std::string &test)
{
    for (const MustFail &row : mustFailTable())
        if (profile == row.profile && test == row.test && row.sometimes > 0) return row.sometimes;
    return std::nullopt;
}

// Whether at least one row names the test, whatever its fraction: a row of 1.0 / 100 counts as
// much as a certain failure. wave_cathode_lamp rests on a single row, the one for
// "hv_readback_low", so removing that row would change its answer to false.
bool caughtByAProfile(const std::string &test)
{
    for (const MustFail &row : mustFailTable())
        if (test == row.test) return true;
    return false;
}

// Looks the test up by its exact name; the wildcards of the unobservable table have no meaning
// here. The answer "" says only that the test is not listed, not that a profile catches it, which
// is for caughtByAProfile to tell.
std::string notCatchableReason(const std::string &test)
{
    for (const NotCatchable &row : notCatchableTable())
        if (test == row.test) return row.reason;
    return "";
}

}  // namespace zavrun
