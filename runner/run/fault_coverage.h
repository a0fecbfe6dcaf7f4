// Which board tests each fault profile of the virtual board must fail, and
// why a test that no profile can fail stays uncaught. The board knows its
// profiles (name, description, the defect it builds in); what a profile
// means for the suite is kept here, on the suite's side, in one table.
#ifndef ZAVRUN_FAULT_COVERAGE_H
#define ZAVRUN_FAULT_COVERAGE_H

#include <optional>
#include <string>
#include <vector>

namespace zavrun {

// A test that a profile must fail: on every board, or, where the defect
// shows only on some boards, sometimes, with the share of boards on which
// it was measured to fail in the suite (seeds 1..300).
struct MustFail {
    const char *profile;
    const char *test;
    double sometimes = 0;  // 0: on every board
};

// A board test that no profile can fail, with the reason.
struct NotCatchable {
    const char *test;
    const char *reason;
};

// A family of the board's fault universe that no test's algorithm can
// observe at any valid input, by a pattern of the faults' names ('*'
// stands for any text, "=VALUE" included; "[0-7]" or "[0,4]" for a number
// in the set; '|' between alternatives), with the reason and its figures.
struct Unobservable {
    const char *pattern;
    const char *reason;
};

// The tables, rows grouped by test family.
const std::vector<MustFail> &mustFailTable();
const std::vector<NotCatchable> &notCatchableTable();
const std::vector<Unobservable> &unobservableTable();

// The reason no test can observe universe fault `name`, or "" when the
// table has none.
std::string unobservableReason(const std::string &name);

// The tests `profile` must fail on every board, in table order.
std::vector<std::string> mustFailUnder(const std::string &profile);

// The measured share of boards on which `profile` fails `test` where the
// table declares it to fail only sometimes; none otherwise.
std::optional<double> sometimesFailing(const std::string &profile, const std::string &test);

// Whether some profile must fail `test`.
bool caughtByAProfile(const std::string &test);

// The written reason why no profile can fail `test`, or "" when none is written.
std::string notCatchableReason(const std::string &test);

}  // namespace zavrun

#endif
