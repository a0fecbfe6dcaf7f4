// Hardware tests of the directory run on the virtual board; see sim_suite.h.
#include "sim_suite.h"

#include "execute.h"
#include "hal_sim/board_control.h"
#include "records.h"

#include <cstdlib>

namespace simsuite {

// A thin adapter over the runner's own core, so the board is exercised the
// way zavrun exercises it (same defaults, buffers and init handling, rand
// started from the board's seed).
Outcome runTest(const std::string &name, const Overrides &overrides)
{
    // Restarting rand on each call keeps a test's draws independent of the tests run before it;
    // the board's own state still carries over.
    std::srand(zavrun::randSeedOf(halsim::seed()));
    Outcome out;
    out.test = name;
    std::vector<std::string> texts;
    // An override {"delay_in_ns", 450} becomes the text "delay_in_ns=450"; with no overrides the
    // list stays empty and the defaults stand.
    for (const auto &[param, value] : overrides) texts.push_back(param + "=" + std::to_string(value));
    ZAV_DESCRIPTOR *d = zavrun::directoryTests().at(zavrun::findTest(name));
    zavrun::RunResult r = zavrun::runTest(d, zavrun::planInputs(d, texts), zavrun::OnInitZero::Skip);
    // A verdict other than Pass or Skipped gives ran true and passed false, so callers must check
    // ran before reading passed as a failure.
    out.ran = r.verdict != zavrun::Verdict::Skipped;
    out.passed = r.verdict == zavrun::Verdict::Pass;
    out.error = r.error.value_or("");
    for (const zavrun::NamedValue &v : r.outputs) {
        switch (v.value.type) {
            case zavrun::ParamType::UnsignedIntArray: out.arrays[v.name] = v.value.array; break;
            case zavrun::ParamType::UnsignedInt:
            case zavrun::ParamType::UnsignedLong: out.scalars[v.name] = static_cast<uint32_t>(v.value.number); break;
            case zavrun::ParamType::Boolean: out.scalars[v.name] = v.value.flag ? 1 : 0; break;
            // Text outputs are dropped, so a calibration row naming one would be reported as
            // having no output.
            case zavrun::ParamType::String: break;
        }
    }
    return out;
}

bool needsExternalSetUp(const std::string &name)
{
    ZAV_DESCRIPTOR *d = zavrun::directoryTests().at(zavrun::findTest(name));
    // This really calls the init routine, so whatever it does to the board in use remains; the
    // entry is not run.
    return d->initPt(d) == 0;
}

std::vector<std::string> boardTests()
{
    std::vector<std::string> names;
    const std::vector<ZAV_DESCRIPTOR *> tests = zavrun::directoryTests();
    for (size_t i = 0; i < tests.size(); i++)
        if (zavrun::drivesBoard(i)) names.push_back(tests[i]->name);
    return names;
}

std::vector<Outcome> runSuite(uint64_t seed, const std::vector<std::string> &faults, std::string *error)
{
    std::vector<Outcome> out;
    if (!halsim::powerOn(seed, faults, error)) return out;
    // Skipped tests add an Outcome too, so a powered board yields as many results as boardTests()
    // has names.
    for (const std::string &test : boardTests()) out.push_back(runTest(test));
    return out;
}

const std::vector<std::string> &pedestalTests()
{
    // Static, because callers receive a reference; the order is kept by hand.
    static const std::vector<std::string> tests = {"wave_floor", "wave_rest", "wave_floor_jitter",
                                                   "wave_floor_glide_kick", "wave_floor_lone"};
    return tests;
}

}  // namespace simsuite
