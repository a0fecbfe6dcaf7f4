#include "sim_suite.h"

#include "execute.h"

namespace simsuite {

// A thin adapter over the runner's own core, so the board is exercised the
// way zavrun exercises it (same defaults, buffers and init handling).
Outcome runTest(const std::string &name, const Overrides &overrides)
{
    Outcome out;
    out.test = name;
    std::vector<std::string> texts;
    for (const auto &[param, value] : overrides) texts.push_back(param + "=" + std::to_string(value));
    ZAV_DESCRIPTOR *d = zavrun::directoryTests().at(zavrun::findTest(name));
    zavrun::RunResult r = zavrun::runTest(d, zavrun::planInputs(d, texts), zavrun::OnInitZero::Skip);
    out.ran = r.verdict != zavrun::Verdict::Skipped;
    out.passed = r.verdict == zavrun::Verdict::Pass;
    for (const zavrun::NamedValue &v : r.outputs) {
        if (v.value.type == zavrun::ParamType::UnsignedIntArray)
            out.arrays[v.name] = v.value.array;
        else if (v.value.type == zavrun::ParamType::UnsignedInt)
            out.scalars[v.name] = static_cast<uint32_t>(v.value.number);
    }
    return out;
}

const std::vector<std::string> &pedestalTests()
{
    static const std::vector<std::string> tests = {"wave_floor", "wave_rest", "wave_floor_jitter",
                                                   "wave_floor_glide_kick", "wave_floor_lone"};
    return tests;
}

}  // namespace simsuite
