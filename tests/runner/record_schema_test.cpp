// Records validate against the documented schema, docs/record.schema.json,
// checked by an independent validator (Debian's python3-jsonschema, which
// also checks the schema itself); records it must refuse are refused.
#include "cli_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

using Json = nlohmann::json;
using namespace clisupport;

namespace {

// A full path, because Debian's package installs for the system interpreter; another python3 found
// first on PATH might not see the module.
constexpr const char *kPython = "/usr/bin/python3";

// Validates `record` against the schema; the validator's status and words.
Result validate(const Json &record)
{
    // The validator is a separate process and reads the record from disk, so it must be written
    // and closed before the command starts.
    std::string file = scratch(".record.json");
    std::ofstream(file) << record.dump();
    // The module exits with 0 only if the record conforms. Any other trouble, such as a missing
    // module, also gives a non-zero status, so a refusal means something only once a good record
    // has passed.
    Result r = shell(std::string(kPython) + " -m jsonschema -i " + file + " " + SCHEMA_PATH);
    std::remove(file.c_str());
    return r;
}

// Checks for the validator before each test, so that a missing package is reported as such and not
// as a bad record. A fatal failure in SetUp keeps the test body from running.
class Schema : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(shell(std::string(kPython) + " -c 'import jsonschema'").status, 0)
            << "python3-jsonschema is missing: scripts/install-deps.sh installs it";
    }
};

}  // namespace

// Collects records from real zavrun commands, so the schema is held against what the program
// writes and not against samples made by hand.
TEST_F(Schema, EveryKindOfRecordValidates)
{
    std::string suiteFile = scratch(".suite.json"), planFile = scratch(".plan.json");
    // Status 1 is wanted here: the dead channel must fail the suite, and the file must be written
    // all the same.
    ASSERT_EQ(zavrun("suite --seed 2 --fault atwd_a_ch0_dead --json " + suiteFile).status, 1);
    ASSERT_EQ(zavrun("suite --plan " PLANS_DIR "/production.toml --seed 2 --json " + planFile).status, 0);
    // The commands run while this array is being built. Json::parse throws on output that isn't
    // JSON, which ends the test before anything is validated.
    const struct {
        const char *what;
        Json record;
    } records[] = {
        {"a host run", Json::parse(zavrun("run memory --json").out)},
        {"a failed host run with an error text", Json::parse(zavrun("run memory testName=none --json").out)},
        {"the example's outputs", Json::parse(zavrun("run ZavSample --json").out)},
        {"a board run under a fault", Json::parse(zavrun("run wave_floor_lone --fault spe_disc_dead --json").out)},
        {"a board run with a negative input",
         Json::parse(zavrun("run wave_rest spe_discriminator_uvolt=-5 --json").out)},
        {"a suite file", Json::parse(slurp(suiteFile))},
        {"a plan's suite file", Json::parse(slurp(planFile))},
    };
    // The records are parsed copies by now, so the files are no longer needed.
    std::remove(suiteFile.c_str());
    std::remove(planFile.c_str());
    for (const auto &r : records) {
        SCOPED_TRACE(r.what);
        Result v = validate(r.record);
        EXPECT_EQ(v.status, 0) << v.err.substr(0, 2000) << v.out.substr(0, 2000);
    }
}

// Starts from one good record and breaks a single thing per case, so each refusal can be traced to
// that change.
TEST_F(Schema, RecordsThatBreakItAreRefused)
{
    Json run = Json::parse(zavrun("run wave_floor --json").out);
    const struct {
        const char *what;
        // A plain function pointer, which the lambdas convert to because they capture nothing. The
        // last case writes 4294967296, which is 2^32 and so one more than 32 unsigned bits can
        // hold.
        void (*change)(Json &);
    } cases[] = {
        {"no verdict", [](Json &j) { j.erase("verdict"); }},
        {"an unknown verdict", [](Json &j) { j["verdict"] = "maybe"; }},
        {"a seed as text", [](Json &j) { j["seed"] = "1"; }},
        {"a board run without serials", [](Json &j) { j["board_serials"] = nullptr; }},
        {"a field the schema does not know", [](Json &j) { j["colour"] = "red"; }},
        {"a limit without its text",
         [](Json &j) { j["measurements"]["wave_floor_amplitude"]["limits"][0].erase("limit"); }},
        {"a scale of 0", [](Json &j) { j["measurements"]["wave_floor_amplitude"]["scale"] = 0; }},
        {"a time that is not UTC ISO 8601", [](Json &j) { j["time"] = "yesterday"; }},
        {"a replay that is no zavrun command", [](Json &j) { j["replay"] = "rm -rf /"; }},
        {"an array value beyond 32 bits", [](Json &j) { j["outputs"]["wave_floor_pattern"][0] = 4294967296; }},
    };
    // The unchanged record must pass first; otherwise the refusals below could have another cause
    // than the change made.
    ASSERT_EQ(validate(run).status, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that changes don't add up.
        Json broken = run;
        c.change(broken);
        EXPECT_NE(validate(broken).status, 0);
    }
}
