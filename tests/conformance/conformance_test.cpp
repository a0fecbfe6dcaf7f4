// The conformance check: the real tree passes it, and on a small complete
// fixture each missing step of adding a test is reported on its own line.
#include "conformance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the check on the repository at CONFORMANCE_ROOT with the suite's own tables, and then on
// small temporary trees, one for each Case. For a Case, SetUp writes a complete tree and fills
// matching tables, the case's change alters one or the other, and the report must equal the
// expected lines exactly. TearDown then deletes the tree. Every case gets a new fixture object and
// directory, so no change carries over to the next.
TEST(Tree, EveryBoardTestHasEveryStep)
{
    conformance::Inputs in;
    in.root = CONFORMANCE_ROOT;
    std::string error;
    // The test stops if the list cannot be read: checked against no rows, every calibrated test
    // would be reported as unknown and bury the real error.
    ASSERT_TRUE(zavlist::readProductList((in.root / "private/zav-apps/product.list").string(), &in.rows, &error))
        << error;
    in.calibration = calibration::healthyRanges();
    in.mustFail = zavrun::mustFailTable();
    in.notCatchable = zavrun::notCatchableTable();
    for (const std::string &problem : conformance::check(in)) ADD_FAILURE() << problem;
}

void write(const fs::path &file, const std::string &text)
{
    // Folders that already exist are no error here, so a case can call this again to replace a
    // file that SetUp wrote.
    fs::create_directories(file.parent_path());
    // Opening truncates the old text, and the temporary stream is closed at the end of the
    // statement, so the check reads the full new contents.
    std::ofstream(file) << text;
}

// One step taken away from a complete fixture, and what the check reports.
struct Case {
    // Becomes part of the googletest name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char *name;
    // Runs after SetUp and may edit files under in.root as well as the rows and tables.
    std::function<void(conformance::Inputs &)> change;
    // The whole report in the order check() gives it; an empty list means the changed fixture must
    // still pass.
    std::vector<std::string> problems;
};

// googletest finds this overload by argument lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// A tree in which gate_probe (family disc) has every step; the host test
// ZavSample needs none.
class Fixture : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // same string then holds the path of the new directory.
        std::string pattern = (fs::temp_directory_path() / "conformance-XXXXXX").string();
        // A failed ASSERT returns from SetUp, so nothing is written when the directory could not
        // be made.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        in.root = pattern;
        write(in.root / "tests/CMakeLists.txt", "add_subdirectory(support)\nadd_subdirectory(disc)\n");
        write(in.root / "tests/disc/CMakeLists.txt", "zav_family_tests(disc\n  gate_probe_test.cpp)\n");
        write(in.root / "tests/disc/gate_probe_test.cpp", "");
        write(in.root / "tests/disc/disc_test_support.h", "");
        // The family "framework" has no folder in this tree, so the Complete case would report it
        // if host rows were checked like board rows.
        in.rows = {{"ZavSample", "framework", false, 1}, {"gate_probe", "disc", true, 2}};
        in.calibration = {{"gate_probe", "spe_rate", 10, 20, "> 0"}};
        // notCatchable stays empty, so this profile alone covers gate_probe until a case changes
        // it.
        in.mustFail = {{"spe_disc_dead", "gate_probe"}};
    }
    void TearDown() override { fs::remove_all(in.root); }

    conformance::Inputs in;
};

TEST_P(Fixture, ReportsTheMissingStep)
{
    GetParam().change(in);
    // Comparing whole vectors makes an extra, missing or reordered line fail, not just a wrong
    // one.
    EXPECT_EQ(conformance::check(in), GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(
    Conformance, Fixture,
    ::testing::Values(
        Case{"Complete", [](conformance::Inputs &) {}, {}},
        Case{"NoUnitTestFile",
             [](conformance::Inputs &in) { fs::remove(in.root / "tests/disc/gate_probe_test.cpp"); },
             {"gate_probe: no unit-test file tests/disc/gate_probe_test.cpp"}},
        Case{"UnitTestsNotBuilt",
             [](conformance::Inputs &in) { write(in.root / "tests/disc/CMakeLists.txt", "zav_family_tests(disc)\n"); },
             {"gate_probe: tests/disc/gate_probe_test.cpp is not built: tests/disc/CMakeLists.txt does not list it"}},
        Case{"OnlyALongerNameIsBuilt",
             [](conformance::Inputs &in) {
                 // The longer name contains "gate_probe_test.cpp" after an underscore, so a bare
                 // substring search would wrongly accept it.
                 write(in.root / "tests/disc/CMakeLists.txt", "zav_family_tests(disc\n  big_gate_probe_test.cpp)\n");
             },
             {"gate_probe: tests/disc/gate_probe_test.cpp is not built: tests/disc/CMakeLists.txt does not list it"}},
        Case{"NoFamilySupportHeader",
             [](conformance::Inputs &in) { fs::remove(in.root / "tests/disc/disc_test_support.h"); },
             {"family disc: no support header tests/disc/disc_test_support.h"}},
        Case{"FamilyFolderNotAdded",
             [](conformance::Inputs &in) { write(in.root / "tests/CMakeLists.txt", "add_subdirectory(support)\n"); },
             {"family disc: tests/CMakeLists.txt does not add_subdirectory(disc)"}},
        Case{"NoCalibrationRow",
             [](conformance::Inputs &in) { in.calibration.clear(); },
             {"gate_probe: no row in the healthy calibration table (tests/sim/healthy_calibration.cpp)"}},
        Case{"NoProfileAndNoReason",
             [](conformance::Inputs &in) { in.mustFail.clear(); },
             {"gate_probe: no fault profile must fail it, and runner/run/fault_coverage.cpp gives no reason why none "
              "can"}},
        Case{"AReasonInsteadOfAProfile",
             [](conformance::Inputs &in) {
                 // The profile has to go as well, or the reason added next would be reported as
                 // contradicting it.
                 in.mustFail.clear();
                 in.notCatchable = {{"gate_probe", "the board models no discriminator fault yet"}};
             },
             {}},
        Case{"AnEmptyReason",
             [](conformance::Inputs &in) {
                 in.mustFail.clear();
                 in.notCatchable = {{"gate_probe", ""}};
             },
             {"gate_probe: no fault profile must fail it, and runner/run/fault_coverage.cpp gives no reason why none "
              "can"}},
        Case{"AProfileAndAReason",
             [](conformance::Inputs &in) {
                 // The profile row from SetUp is kept, so both tables now name gate_probe.
                 in.notCatchable = {{"gate_probe", "none can"}};
             },
             {"gate_probe: profile spe_disc_dead must fail it, yet runner/run/fault_coverage.cpp lists it as not "
              "catchable"}},
        Case{"CalibrationOfAnUnknownTest",
             [](conformance::Inputs &in) {
                 // The misspelt row is added beside the good one, so gate_probe stays calibrated
                 // and the stale row is the only problem.
                 in.calibration.push_back({"gate_prob", "spe_rate", 1, 2, ""});
             },
             {"gate_prob: calibration rows for a test that is no board test of the list"}},
        Case{"TwoStepsMissingAreTwoLines",
             [](conformance::Inputs &in) {
                 // CMakeLists.txt still lists the removed file, yet just the missing file is
                 // reported. Its line comes first because the unit-test check runs before the
                 // fault coverage check.
                 fs::remove(in.root / "tests/disc/gate_probe_test.cpp");
                 in.mustFail.clear();
             },
             {"gate_probe: no unit-test file tests/disc/gate_probe_test.cpp",
              "gate_probe: no fault profile must fail it, and runner/run/fault_coverage.cpp gives no reason why none "
              "can"}}),
    [](const ::testing::TestParamInfo<Case> &row) { return std::string(row.param.name); });

}  // namespace
