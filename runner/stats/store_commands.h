// zavrun's side of the results store: storing what run and suite did
// (--db, --station), and the commands history, compare, margins and
// campaign, from their parsed command lines.
#ifndef ZAVRUN_STORE_COMMANDS_H
#define ZAVRUN_STORE_COMMANDS_H

#include "store.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zavrun {

// Options by name, each with every value given (as zavrun parses them).
using Options = std::map<std::string, std::vector<std::string>>;

// The store a run or suite writes to: --db, else the environment's
// ZAVRUN_DB; the station from --station, else ZAVRUN_STATION, else the
// host's name.
struct ResultsSink {
    std::unique_ptr<ResultStore> store;
    std::string station;
    std::string shown;
};

// Opens the store before anything runs (creating a SQLite file), so a
// store that cannot be opened refuses the run (BadInput). None when
// neither --db nor ZAVRUN_DB names one.
std::optional<ResultsSink> openResultsSink(const Options &options);

// Stores a finished run or suite; "" when it is stored (standard error
// then names the run's id), else the line saying why it is not.
std::string storeResults(ResultsSink &sink, const Record &record);
std::string storeResults(ResultsSink &sink, const SuiteReport &suite);

// The tests that failed in stored run `run` (--rerun-failed), from the
// store --db or ZAVRUN_DB names. BadInput when there is no such run or
// none of its tests failed.
std::vector<std::string> failedTestsOfRun(const Options &options, const std::string &run);

// history, compare, margins and campaign.
bool isStoreCommand(const std::string &command);
// The options `command` takes that carry a value, and its flags (--json,
// history's --tests, compare's --changed).
std::set<std::string> storeCommandOptions(const std::string &command);
std::set<std::string> storeCommandFlags(const std::string &command);
// Runs `command`; its exit status (0, or 1 where margins or a campaign
// found a wrong verdict). BadInput for bad input, before anything runs.
int runStoreCommand(const std::string &command, const std::vector<std::string> &positional,
                    const std::set<std::string> &flags, const Options &options);

}  // namespace zavrun

#endif
