// Every board test of the directory run end to end on the virtual board
// through its descriptor with default inputs, in directory order on one
// board as a suite runs: a healthy board passes them all with every output
// inside its calibration row (healthy_calibration.cpp), and each fault
// profile fails exactly the tests it declares, for its own reason.
#include <gtest/gtest.h>

#include <algorithm>

#include "fault_coverage.h"
#include "hal_sim/board_control.h"
#include "healthy_calibration.h"
#include "sim_suite.h"

namespace {

using simsuite::Outcome;

std::vector<Outcome> runSuite(uint64_t seed, const std::vector<std::string> &faults)
{
    std::string error;
    std::vector<Outcome> out = simsuite::runSuite(seed, faults, &error);
    EXPECT_EQ(error, "");
    return out;
}

// The outcome of `test`; a test missing from the suite fails the caller.
const Outcome &get(const std::vector<Outcome> &all, const std::string &test)
{
    static const Outcome missing;
    auto it = std::find_if(all.begin(), all.end(), [&](const Outcome &o) { return o.test == test; });
    if (it != all.end()) return *it;
    ADD_FAILURE() << test << " did not run";
    return missing;
}

const uint64_t kSeeds[] = {1, 2, 77, 4242};

// The values of `output` in `o` (one for a scalar, every element of an
// array); false when the test reports no such output.
bool valuesOf(const Outcome &o, const std::string &output, std::vector<uint32_t> *values)
{
    if (auto s = o.scalars.find(output); s != o.scalars.end()) {
        *values = {s->second};
        return true;
    }
    if (auto a = o.arrays.find(output); a != o.arrays.end()) {
        *values = a->second;
        return true;
    }
    return false;
}

}  // namespace

class Healthy : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Healthy, EveryBoardTestPassesInsideItsCalibration)
{
    const auto all = runSuite(GetParam(), {});
    ASSERT_EQ(all.size(), simsuite::boardTests().size());
    for (const auto &o : all) {
        // A test whose init returns 0 needs set-up the bench lacks: the
        // suite skips it, and the fault table says why no profile fails it.
        if (!o.ran) {
            EXPECT_NE(zavrun::notCatchableReason(o.test), "") << o.test << " was skipped";
            continue;
        }
        EXPECT_TRUE(o.passed) << o.test << ": " << o.error;
        const std::vector<calibration::HealthyRange> rows = calibration::rangesOf(o.test);
        for (const auto &scalar : o.scalars) {
            const std::string &output = scalar.first;
            bool hasRow = std::any_of(rows.begin(), rows.end(), [&](const auto &r) { return output == r.output; });
            EXPECT_TRUE(hasRow) << o.test << ": output " << output << " has no row in healthy_calibration.cpp";
        }
        for (const calibration::HealthyRange &row : rows) {
            std::vector<uint32_t> values;
            if (!valuesOf(o, row.output, &values)) {
                ADD_FAILURE() << o.test << " reports no output " << row.output << " for its calibration row";
                continue;
            }
            for (uint32_t v : values)
                EXPECT_TRUE(v >= row.min && v <= row.max)
                    << o.test << " " << row.output << " = " << v << " outside " << row.min << ".." << row.max
                    << " (limit " << row.limit << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Healthy, ::testing::ValuesIn(kSeeds));

// Each profile on each seed: the failing set is exactly the declared one.
class Profile : public ::testing::TestWithParam<std::tuple<std::string, uint64_t>> {};

TEST_P(Profile, FailsExactlyWhatItDeclares)
{
    const std::string name = std::get<0>(GetParam());
    const uint64_t seed = std::get<1>(GetParam());
    const std::vector<std::string> mustFail = zavrun::mustFailUnder(name);
    for (const auto &o : runSuite(seed, {name})) {
        const bool declared = std::find(mustFail.begin(), mustFail.end(), o.test) != mustFail.end();
        // A catch declared partial may go either way on one board.
        if (zavrun::sometimesFailing(name, o.test)) continue;
        if (!o.ran) {
            EXPECT_FALSE(declared) << name << " " << o.test << " is declared to fail but was skipped";
            continue;
        }
        EXPECT_EQ(o.passed, !declared) << name << " " << o.test;
    }
}

std::vector<std::string> profileNames()
{
    std::vector<std::string> n;
    for (const auto &p : halsim::faultProfiles()) n.push_back(p.name);
    return n;
}

INSTANTIATE_TEST_SUITE_P(All, Profile,
                         ::testing::Combine(::testing::ValuesIn(profileNames()), ::testing::ValuesIn(kSeeds)),
                         [](const auto &param) {
                             return std::get<0>(param.param) + "_" + std::to_string(std::get<1>(param.param));
                         });

// The outputs show why each profile fails.
TEST(ProfileReasons, OutputsShowTheDefect)
{
    auto r = runSuite(3, {"atwd_a_bit9_stuck_high"});
    EXPECT_GE(get(r, "wave_rest").scalars.at("wave_rest_mean"), 512u);
    EXPECT_LT(get(r, "wave_floor_glide_kick").scalars.at("full_range_counts_per_volt"), 200u);

    r = runSuite(3, {"atwd_a_ch0_noisy"});
    EXPECT_GE(get(r, "wave_floor_jitter").scalars.at("noise_rms"), 3500u);

    r = runSuite(3, {"atwd_a_ch0_dead"});
    EXPECT_EQ(get(r, "wave_rest").scalars.at("wave_rest_mean"), 0u);
    EXPECT_EQ(get(r, "wave_floor").scalars.at("wave_floor_amplitude"), 0u);

    r = runSuite(3, {"pedestal_dac_stuck"});
    const uint32_t g = get(r, "wave_floor_glide_kick").scalars.at("full_range_counts_per_volt");
    EXPECT_TRUE(g < 10u || g > 4'000'000'000u) << g;  // flat response, either sign of noise

    r = runSuite(3, {"pedestal_dac_half_reference"});
    EXPECT_GT(get(r, "wave_rest").scalars.at("wave_rest_mean"), 700u);
    EXPECT_NEAR(get(r, "wave_floor_glide_kick").scalars.at("half_range_counts_per_volt"), 280.0, 30.0);

    r = runSuite(3, {"spe_disc_dead"});
    EXPECT_EQ(get(r, "wave_floor_lone").scalars.at("atwd_spe_disc_threshold_dac"), 0u);

    r = runSuite(3, {"front_end_hum"});
    EXPECT_GE(get(r, "wave_rest").scalars.at("wave_rest_rms"), 3u);
}

// Inputs move outputs the way the physics says.
TEST(Inputs, PedestalSettingMovesTheBaselineAndChannelChangesTheGain)
{
    std::string error;
    ASSERT_TRUE(halsim::powerOn(6, {}, &error));
    const uint32_t nominal = simsuite::runTest("wave_rest").scalars.at("wave_rest_mean");
    const auto lower = simsuite::runTest("wave_rest", {{"wave_floor_dac", 1825}});
    EXPECT_NEAR(static_cast<double>(lower.scalars.at("wave_rest_mean")) - nominal, 0.122 * 550, 10.0);
    EXPECT_FALSE(lower.passed);  // 67 counts higher leaves the 100..200 band

    const auto ch0 = simsuite::runTest("wave_floor_glide_kick");
    const auto ch1 = simsuite::runTest("wave_floor_glide_kick", {{"atwd_channel", 1}});
    const double g0 = ch0.scalars.at("full_range_counts_per_volt");
    const double g1 = ch1.scalars.at("full_range_counts_per_volt");
    EXPECT_NEAR(g0 / g1, 8.0, 1.0);
    EXPECT_FALSE(ch1.passed);  // the window is that of the high-gain channel

    const auto chipB = simsuite::runTest("wave_floor", {{"atwd_chip_a_or_b", 0}});
    EXPECT_TRUE(chipB.passed);
}
