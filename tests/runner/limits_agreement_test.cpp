// Every board test's verdict agrees with the limits its declaration gives:
// over many seeds, on the healthy board and under every fault profile, a
// test passes exactly when none of its declared limits failed (a limit the
// outputs leave open may explain a failure, never contradict a pass). So
// the declaration and the module cannot drift apart.
#include "runs.h"

#include "hal_sim/board_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zavrun;

namespace {

// Healthy boards spread over many seeds; a fault profile's defect shows on
// every board, so fewer of them suffice.
constexpr uint64_t kHealthySeeds = 100;
constexpr uint64_t kFaultySeeds = 10;

std::vector<std::string> columns()
{
    std::vector<std::string> out = {"healthy"};
    for (const halsim::FaultProfile &p : halsim::faultProfiles()) out.push_back(p.name);
    return out;
}

class Agreement : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Agreement, EveryVerdictIsWhatTheDeclaredLimitsSay)
{
    std::vector<std::string> faults;
    if (GetParam() != "healthy") faults.push_back(GetParam());
    size_t failures = 0, failedLimits = 0;
    const uint64_t seeds = GetParam() == "healthy" ? kHealthySeeds : kFaultySeeds;
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        SuiteReport suite = runSuite(BoardOptions{"sim", seed, faults}, defaultPlan());
        for (const Record &rec : suite.records) {
            EXPECT_EQ(disagreement(rec.result, rec.measurements), "") << "seed " << seed << ": " << rec.replay;
            failures += rec.result.verdict == Verdict::Fail;
            for (const Measurement &m : rec.measurements)
                for (const LimitResult &l : m.limits) failedLimits += l.outcome.held == zavlimits::Held::No;
        }
    }
    // A profile fails its tests through a declared limit, not only through
    // one the outputs leave open.
    if (GetParam() != "healthy") {
        EXPECT_GT(failures, 0u);
        EXPECT_GE(failedLimits, failures);
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, Agreement, testing::ValuesIn(columns()),
                         [](const testing::TestParamInfo<std::string> &param) { return param.param; });
