// The declaration's units, limits and plots applied to a run: for every
// output its unit and each limit with whether it held, by how much, and
// whether the test's verdict agrees with them.
#ifndef ZAVRUN_MEASUREMENTS_H
#define ZAVRUN_MEASUREMENTS_H

#include "execute.h"
#include "limitlang.h"

#include <optional>
#include <string>
#include <vector>

namespace zavrun {

// The unit, limit and plot statements of the directory's test at `index`,
// parsed once from the text the generator left with the directory.
const zavlimits::Report &reportOf(size_t index);

struct LimitResult {
    std::string text;  // the limit as declared, e.g. "wave_floor_amplitude <= 59"
    // The limit as the operator reads it (see shownLimit); "" where only
    // the declared text is known (a stored run).
    std::string shown;
    bool onOutput = false;       // compares the output's own value (no other subject)
    zavlimits::Outcome outcome;  // as the outputs (and inputs) decide it
    zavlimits::Held held;        // after the verdict settled what the outputs left open
    bool byVerdict = false;      // `held` comes from the test's verdict
};

// One output with its unit and limits.
struct Measurement {
    std::string output;
    std::optional<zavlimits::Unit> unit;
    std::vector<LimitResult> limits;
    zavlimits::Held held = zavlimits::Held::Yes;  // No if a limit failed, Open if one is unsettled
};

// Every output of `run` in table order with its limits evaluated; empty
// for a skipped run. A limit the outputs leave open is settled by the
// verdict where it alone can explain it: held when the test passed, failed
// when it failed and every other limit held.
std::vector<Measurement> measure(const RunResult &run, const zavlimits::Report &report);

// "" when the verdict agrees with the limits as the outputs decide them
// (pass exactly when none failed, fail only when one failed or is open);
// otherwise one line saying how they disagree.
std::string disagreement(const RunResult &run, const std::vector<Measurement> &measurements);

// `amount` of a parameter's counts in its unit: "4 ATWD count", or where
// one count is a fraction of the unit the value in the unit first and the
// counts after it, "2.121 ATWD count (raw 2121)".
std::string amountText(double amount, const zavlimits::Unit *unit);

// A limit with its bounds as this run's numbers, in the output's unit where
// it compares the output itself ("1140 < real_hv_output < 1260 V"), and the
// declared text beside them where a bound is computed from parameters or
// scaled from the counts it compares:
// "... (0.95 * pmt_hv_high_volt < real_hv_output < 1.05 * pmt_hv_high_volt)".
std::string shownLimit(const zavlimits::Limit &limit, const zavlimits::Outcome &outcome, const zavlimits::Unit *unit);

// "held", "FAILED" or "open".
const char *heldText(zavlimits::Held held);

}  // namespace zavrun

#endif
