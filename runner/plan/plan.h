// Plans: which test instances a suite runs on one board, in which order,
// each a board test with its own input overrides. A plan is a TOML file
// people edit by hand (plans/*.toml); the default plan is every board test
// of the directory with its defaults, in directory order.
#ifndef ZAVRUN_PLAN_H
#define ZAVRUN_PLAN_H

#include <string>
#include <utility>
#include <vector>

namespace zavrun {

// One test instance: a board test and the inputs it overrides, as
// "name" and value text, in the test's table order.
struct PlanInstance {
    std::string name;  // unique in its plan; the test's name unless given
    std::string test;
    std::vector<std::pair<std::string, std::string>> overrides;
    int line = 0;  // where the instance starts in its file; 0 for the default plan
};

struct Plan {
    std::string name;
    std::string path;  // the file as given; "" for the default plan
    std::string description;
    std::vector<PlanInstance> instances;
};

// Reads and checks the plan file `path`: every instance names a board test
// of the directory, every override an input of that test with a value of
// its type inside its range, and no instance name is used twice. On a
// fault it returns false and sets `error` to "FILE:LINE: reason" (the
// line of the offending key or value); `plan` is then left untouched.
bool loadPlan(const std::string &path, Plan *plan, std::string *error);

// Reads and checks a plan's text as loadPlan does, naming `path` in errors.
bool parsePlan(const std::string &text, const std::string &path, Plan *plan, std::string *error);

// Every board test of the directory with its defaults, in directory order.
Plan defaultPlan();

// The instance's overrides as "name=value" words, for planInputs.
std::vector<std::string> overrideWords(const PlanInstance &instance);

// "TEST name=value ...": what the instance runs.
std::string instanceText(const PlanInstance &instance);

}  // namespace zavrun

#endif
