// Which board tests each fault profile of the virtual board must fail, and
// why a test that no profile can fail stays uncaught. The board knows its
// profiles (name, description, the defect it builds in); what a profile
// means for the suite is kept here, on the suite's side, in one table.
#ifndef ZAVRUN_FAULT_COVERAGE_H
#define ZAVRUN_FAULT_COVERAGE_H

#include <string>
#include <vector>

namespace zavrun {

// A test that a profile must fail.
struct MustFail {
    const char *profile;
    const char *test;
};

// A board test that no profile can fail, with the reason.
struct NotCatchable {
    const char *test;
    const char *reason;
};

// The table, rows grouped by test family.
const std::vector<MustFail> &mustFailTable();
const std::vector<NotCatchable> &notCatchableTable();

// The tests `profile` must fail, in table order.
std::vector<std::string> mustFailUnder(const std::string &profile);

// Whether some profile must fail `test`.
bool caughtByAProfile(const std::string &test);

// The written reason why no profile can fail `test`, or "" when none is written.
std::string notCatchableReason(const std::string &test);

}  // namespace zavrun

#endif
