// Plan files: what a good one yields, every refusal with its file and
// line, and the shipped plans against the directory.
#include "plan.h"

#include "execute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace zavrun;

namespace {

// A plan file with `text` in a fresh temporary directory, removed at the end.
class PlanFile {
public:
    // Writes the text at once, so the plan can be loaded as soon as the object exists. The file is
    // p.toml in a directory of its own, and no two live PlanFiles share a path.
    explicit PlanFile(const std::string &text)
    {
        // A writable array and not a string literal, because mkdtemp replaces the six X's in
        // place.
        char dir[] = "/tmp/plan_test_XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/p.toml";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // loadPlan opens the same path.
        std::ofstream(path_) << text;
    }
    // The file goes first, since rmdir removes only an empty directory.
    ~PlanFile()
    {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    // A reference into this object, so it must not outlive the PlanFile.
    const std::string &path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// One bad plan and the message it must give. The text is kept inline so that its lines can be
// counted against the expected one.
struct Refusal {
    const char *what;
    const char *text;
    int line;
    const char *reason;  // a part of the message after "FILE:LINE: "
};

// Loads each bad plan from its own file and checks three things: loadPlan returns false, the
// message opens with the exact place, and the caller's plan is left as it was.
TEST(Plan, RefusesWithFileLineAndReason)
{
    const Refusal cases[] = {
        {"TOML syntax", "name = \"p\"\n[[instance]]\ntest = wave_floor\n", 3, ""},
        {"unknown test", "[[instance]]\n\ntest = \"wave_flor\"\n", 3, "no test \"wave_flor\" in the directory"},
        {"host test", "[[instance]]\ntest = \"ZavSample\"\n", 2, "ZavSample drives no board"},
        {"unknown parameter", "[[instance]]\ntest = \"wave_floor\"\nparams = { atwd_chanel = 1 }\n", 3,
         "wave_floor has no parameter \"atwd_chanel\""},
        {"output as input",
         "[[instance]]\ntest = \"wave_floor\"\n[instance.params]\nloop_count = 10\nwave_floor_amplitude = 1\n", 5,
         "\"wave_floor_amplitude\" is an output of wave_floor"},
        {"out of range", "[[instance]]\ntest = \"wave_floor\"\nparams = { atwd_channel = 3 }\n", 3,
         "\"atwd_channel\" = 3 is out of range (allowed 0 to 2)"},
        {"negative where none is allowed", "[[instance]]\ntest = \"wave_floor\"\nparams = { loop_count = -1 }\n", 3,
         "\"loop_count\" = -1 is out of range"},
        {"number as a string", "[[instance]]\ntest = \"wave_floor\"\nparams = { atwd_channel = \"1\" }\n", 3,
         "\"atwd_channel\" of wave_floor takes a whole number, not a string"},
        {"fraction", "[[instance]]\ntest = \"wave_floor\"\nparams = { atwd_channel = 1.5 }\n", 3,
         "takes a whole number, not a number with a fraction"},
        {"boolean as a number", "[[instance]]\ntest = \"inject_lone_crowd\"\nparams = { mpe_discriminator = 1 }\n", 3,
         "\"mpe_discriminator\" of inject_lone_crowd takes true or false, not a whole number"},
        {"duplicate name", "[[instance]]\ntest = \"wave_floor\"\n\n[[instance]]\ntest = \"wave_floor\"\n", 4,
         "instance name \"wave_floor\" is already used by the instance at line 1"},
        {"bad name", "[[instance]]\nname = \"wave floor\"\ntest = \"wave_floor\"\n", 2,
         "instance name \"wave floor\" must be letters, digits"},
        {"no test", "[[instance]]\nname = \"x\"\n", 1, "the instance names no test"},
        {"unknown instance key", "[[instance]]\ntest = \"wave_floor\"\nparam = { loop_count = 1 }\n", 3,
         "unknown key \"param\" in an instance"},
        {"unknown plan key", "nmae = \"p\"\n[[instance]]\ntest = \"wave_floor\"\n", 1, "unknown key \"nmae\""},
        {"no instance", "name = \"p\"\n", 1, "the plan lists no [[instance]]"},
        {"instance not a list", "instance = 3\n", 1, "\"instance\" must be a list of [[instance]] tables"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        // Made inside the loop, so each case's directory is gone before the next one starts.
        PlanFile file(c.text);
        // Filled with a marker beforehand; a loader that wrote into the plan before finding the
        // error would overwrite it.
        Plan plan{"untouched", "", "", {}};
        std::string error;
        EXPECT_FALSE(loadPlan(file.path(), &plan, &error));
        std::string place = file.path() + ":" + std::to_string(c.line) + ": ";
        // rfind from position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ(error.rfind(place, 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(plan.name, "untouched");
        EXPECT_TRUE(plan.instances.empty());
    }
}

// A file that can't be opened has no line to point at, so this message has its own form: the path,
// then the system's words for the error.
TEST(Plan, RefusesAFileItCannotRead)
{
    Plan plan;
    std::string error;
    EXPECT_FALSE(loadPlan("/nonexistent/p.toml", &plan, &error));
    EXPECT_EQ(error, "cannot read plan /nonexistent/p.toml: No such file or directory");
}

// The plan is laid out so that each default and each ordering rule shows in one of its three
// instances.
TEST(Plan, ReadsInstancesInOrderWithOverridesInTableOrder)
{
    PlanFile file(
        "name = \"p\"\ndescription = \"two\"\n"
        "[[instance]]\nname = \"floor.b.ch1\"\ntest = \"wave_floor\"\n"
        "params = { atwd_channel = 1, atwd_chip_a_or_b = 0, spe_descriminator_uvolt = -5000 }\n"
        "\n[[instance]]\ntest = \"inject_lone_crowd\"\nparams = { mpe_discriminator = true }\n"
        "[[instance]]\ntest = \"wave_floor\"\n");
    Plan plan;
    std::string error;
    ASSERT_TRUE(loadPlan(file.path(), &plan, &error)) << error;
    EXPECT_EQ(plan.name, "p");
    EXPECT_EQ(plan.description, "two");
    EXPECT_EQ(plan.path, file.path());
    // Fatal on a mismatch, because the lines below index up to 2.
    ASSERT_EQ(plan.instances.size(), 3u);
    const PlanInstance &a = plan.instances[0];
    EXPECT_EQ(a.name, "floor.b.ch1");
    EXPECT_EQ(a.test, "wave_floor");
    EXPECT_EQ(a.line, 3);
    using Overrides = std::vector<std::pair<std::string, std::string>>;
    // The file gives atwd_channel first and so would alphabetical order; atwd_chip_a_or_b comes
    // first here because the test's own parameter table sets the order. Values are held as text,
    // whatever their TOML type.
    EXPECT_EQ(a.overrides,
              (Overrides{{"atwd_chip_a_or_b", "0"}, {"atwd_channel", "1"}, {"spe_descriminator_uvolt", "-5000"}}));
    // The text starts with the test's name, not with the instance name floor.b.ch1.
    EXPECT_EQ(instanceText(a), "wave_floor atwd_chip_a_or_b=0 atwd_channel=1 spe_descriminator_uvolt=-5000");
    // An instance without a name takes that of its test.
    EXPECT_EQ(plan.instances[1].name, "inject_lone_crowd");
    EXPECT_EQ(plan.instances[1].overrides, (Overrides{{"mpe_discriminator", "true"}}));
    EXPECT_EQ(plan.instances[1].line, 8);
    EXPECT_EQ(plan.instances[2].name, "wave_floor");
    EXPECT_TRUE(plan.instances[2].overrides.empty());
}

// The default plan is the suite as it always ran: every board test of the
// directory, in directory order, with its defaults; plans/default.toml
// writes the same down.
TEST(Plan, DefaultPlanIsEveryBoardTestInDirectoryOrder)
{
    Plan plan = defaultPlan();
    std::vector<std::string> boardTests;
    // drivesBoard takes a position in this full list, so the loop must filter by index and not
    // over a list already shortened.
    std::vector<ZAV_DESCRIPTOR *> tests = directoryTests();
    for (size_t i = 0; i < tests.size(); i++)
        if (drivesBoard(i)) boardTests.push_back(tests[i]->name);
    ASSERT_EQ(plan.instances.size(), boardTests.size());
    for (size_t i = 0; i < boardTests.size(); i++) {
        EXPECT_EQ(plan.instances[i].name, boardTests[i]);
        EXPECT_EQ(plan.instances[i].test, boardTests[i]);
        EXPECT_TRUE(plan.instances[i].overrides.empty());
    }

    Plan file;
    std::string error;
    // PLANS_DIR is a string literal macro, joined to the file name at compile time.
    ASSERT_TRUE(loadPlan(PLANS_DIR "/default.toml", &file, &error)) << error;
    EXPECT_EQ(file.name, "default");
    ASSERT_EQ(file.instances.size(), plan.instances.size());
    // Name, test and overrides are compared position by position, so a reordered file fails too.
    for (size_t i = 0; i < plan.instances.size(); i++) {
        EXPECT_EQ(file.instances[i].name, plan.instances[i].name);
        EXPECT_EQ(file.instances[i].test, plan.instances[i].test);
        EXPECT_TRUE(file.instances[i].overrides.empty());
    }
}

// The production plan runs the default plan's tests first, in its order and
// with its inputs but for more captures where the defaults leave a healthy
// board's verdict to chance; then the instances that reach the rest of the
// board.
TEST(Plan, ProductionPlanStartsWithTheDefaultPlan)
{
    // Keyed by instance name, each with the single override that the production plan may add to
    // the default one.
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> moreCaptures = {
        {"wave_cathode_lone", {"n_pedestal_waveforms", "1000"}},
        {"cathode_crest_dip", {"pv_trig_cnt", "10000"}},
    };
    Plan production;
    std::string error;
    ASSERT_TRUE(loadPlan(PLANS_DIR "/production.toml", &production, &error)) << error;
    EXPECT_EQ(production.name, "production");
    Plan plan = defaultPlan();
    // Strictly greater: it keeps the indexing below in range and demands at least one instance
    // beyond the default plan.
    ASSERT_GT(production.instances.size(), plan.instances.size());
    for (size_t i = 0; i < plan.instances.size(); i++) {
        // Position i must hold the same instance in both plans, so an extra one inserted among the
        // defaults fails here.
        const PlanInstance &p = production.instances[i];
        EXPECT_EQ(p.name, plan.instances[i].name);
        auto more = std::find_if(moreCaptures.begin(), moreCaptures.end(),
                                 [&](const auto &row) { return row.first == p.name; });
        if (more == moreCaptures.end())
            EXPECT_TRUE(p.overrides.empty()) << p.name;
        else
            EXPECT_EQ(p.overrides, (std::vector<std::pair<std::string, std::string>>{more->second})) << p.name;
    }
    // Without an override, an added instance would run a test at its defaults, which the default
    // plan already covers.
    for (size_t i = plan.instances.size(); i < production.instances.size(); i++)
        EXPECT_FALSE(production.instances[i].overrides.empty()) << production.instances[i].name;
}

}  // namespace
