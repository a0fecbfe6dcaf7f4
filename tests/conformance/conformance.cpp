// The conformance check of the product list; see conformance.h.
#include "conformance.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>

namespace conformance {

namespace {

namespace fs = std::filesystem;

// Turns each step a board test lacks into one line of text, carrying on after a problem so that
// one run reports them all. Rows that do not drive the board are skipped. The others go through
// the unit-test, calibration and fault-coverage helpers in turn, and a family's folder is looked
// at when its first board row comes up. The helpers only read the inputs and append to a shared
// problem list, so their call order decides nothing but the order of the report. Build files are
// searched as plain text, not parsed as CMake.
std::string readText(const fs::path &file)
{
    // A file that cannot be opened yields no characters, so a missing CMakeLists.txt reads as one
    // that lists nothing and is reported that way.
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether `text` names `file` as a word of its own ("floor_test.cpp" is not
// named by "wave_floor_test.cpp").
bool namesFile(const std::string &text, const std::string &file)
{
    // A rejected hit resumes the search one character later, so a longer name does not hide a
    // proper one after it: in "big_gate_probe_test.cpp gate_probe_test.cpp" the hit at 4 follows
    // an underscore and is passed over, the one at 24 follows a space and counts.
    for (size_t at = text.find(file); at != std::string::npos; at = text.find(file, at + 1)) {
        // The test for position 0 must come first, as there is no character before it to read. The
        // cast keeps isalnum defined for bytes above 127 where char is signed.
        bool startsWord = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        if (startsWord) return true;
    }
    return false;
}

// Problems of a family folder, once per family.
void checkFamily(const Inputs &in, const std::string &family, std::vector<std::string> *problems)
{
    const std::string folder = "tests/" + family;
    // The closing parenthesis is part of the search text, so family "disc" is not satisfied by a
    // folder whose name merely begins with it.
    if (readText(in.root / "tests/CMakeLists.txt").find("add_subdirectory(" + family + ")") == std::string::npos)
        problems->push_back("family " + family + ": tests/CMakeLists.txt does not add_subdirectory(" + family + ")");
    const std::string support = folder + "/" + family + "_test_support.h";
    if (!fs::exists(in.root / support)) problems->push_back("family " + family + ": no support header " + support);
}

void checkUnitTests(const Inputs &in, const zavlist::Row &row, std::vector<std::string> *problems)
{
    const std::string folder = "tests/" + row.family;
    const std::string file = row.test + "_test.cpp";
    if (!fs::exists(in.root / folder / file)) {
        problems->push_back(row.test + ": no unit-test file " + folder + "/" + file);
        // Stopping here gives a missing file one line, not a second one about the build list.
        return;
    }
    if (!namesFile(readText(in.root / folder / "CMakeLists.txt"), file))
        problems->push_back(row.test + ": " + folder + "/" + file + " is not built: " + folder +
                            "/CMakeLists.txt does not list it");
}

void checkCalibration(const Inputs &in, const zavlist::Row &row, std::vector<std::string> *problems)
{
    bool calibrated = std::any_of(in.calibration.begin(), in.calibration.end(),
                                  [&](const calibration::HealthyRange &r) { return row.test == r.test; });
    if (!calibrated)
        problems->push_back(row.test + ": no row in the healthy calibration table (tests/sim/healthy_calibration.cpp)");
}

void checkFaultCoverage(const Inputs &in, const zavlist::Row &row, std::vector<std::string> *problems)
{
    auto catcher = std::find_if(in.mustFail.begin(), in.mustFail.end(),
                                [&](const zavrun::MustFail &r) { return row.test == r.test; });
    auto reason = std::find_if(in.notCatchable.begin(), in.notCatchable.end(),
                               [&](const zavrun::NotCatchable &r) { return row.test == r.test; });
    // A row with a null or empty reason counts as no reason. The end check must stay first, since
    // the iterator may not be dereferenced there.
    bool hasReason = reason != in.notCatchable.end() && reason->reason != nullptr && reason->reason[0] != '\0';
    if (catcher == in.mustFail.end() && !hasReason)
        problems->push_back(
            row.test +
            ": no fault profile must fail it, and runner/run/fault_coverage.cpp gives no reason why none "
            "can");
    // This looks at the presence of the row, not at hasReason, so even a blank entry contradicts a
    // profile. It needs a catcher and the check above needs none, so a test gets at most one of
    // the two lines.
    if (catcher != in.mustFail.end() && reason != in.notCatchable.end())
        problems->push_back(row.test + ": profile " + catcher->profile +
                            " must fail it, yet runner/run/fault_coverage.cpp lists it as not catchable");
}

}  // namespace

std::vector<std::string> check(const Inputs &in)
{
    std::vector<std::string> problems;
    std::set<std::string> boardTests;
    std::set<std::string> familiesSeen;
    for (const zavlist::Row &row : in.rows) {
        if (!row.drivesBoard) continue;
        boardTests.insert(row.test);
        // insert() reports true only for a new name, so a second row of the same family skips the
        // folder check.
        if (familiesSeen.insert(row.family).second) checkFamily(in, row.family, &problems);
        checkUnitTests(in, row, &problems);
        checkCalibration(in, row, &problems);
        checkFaultCoverage(in, row, &problems);
    }
    // This pass has to follow the loop, when boardTests is complete. Host tests never entered that
    // set, so calibration rows for them are reported too. The stale set reduces several rows of
    // one unknown test to a single line.
    std::set<std::string> stale;
    for (const calibration::HealthyRange &r : in.calibration)
        if (!boardTests.count(r.test) && stale.insert(r.test).second)
            problems.push_back(std::string(r.test) + ": calibration rows for a test that is no board test of the list");
    return problems;
}

}  // namespace conformance
