// Runs over the link: the board "link:HOST:PORT" is a module behind
// sockrelay on HOST, its program the runner's agent (zavagent). The runner
// asks the agent for the directory, a test's records and runs of a test,
// and the module itself (control messages) for a power-on afresh and its
// board's state, then measures and reports each run as on the virtual
// board: the same records for the same seed. docs/agent-protocol.md
// describes the messages.
#ifndef ZAVRUN_LINK_RUNS_H
#define ZAVRUN_LINK_RUNS_H

#include "runs.h"

#include "module_control.h"
#include "stream_client.h"

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zavrun {

// The board behind the link could not be reached, went away, or answered
// what the messages do not allow; the message says which.
struct LinkFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A test of the module's directory.
struct ModuleTest {
    std::string name;
    std::optional<std::string> desc;
    bool drivesBoard = false;
};

// A descriptor and its table as the module holds them, the texts owned here.
struct ModuleDescriptor {
    ZAV_DESCRIPTOR descriptor{};
    std::vector<ZAV_PARAM> params;  // closed by an empty name
    std::deque<std::string> texts;
};

// A connection to the agent through the relay.
class LinkBoard {
public:
    // Connects and greets the agent, passing over what an earlier client
    // left on the way. LinkFailure when it cannot.
    explicit LinkBoard(const std::string &board);

    std::vector<ModuleTest> list();
    // The module's records of a test (LinkFailure when it has none).
    std::unique_ptr<ModuleDescriptor> describe(const std::string &name);

    // A run of the directory's test at `index` with `plan` on the module:
    // checked against this runner's declaration first, on a board powered
    // afresh with the options' seed and faults when the test drives one.
    Record runOne(size_t index, const std::vector<InputValue> &plan, const BoardOptions &options,
                  OnInitZero onInitZero);
    // The instances of `plan` that `selection` takes, on the module's board
    // powered once; BadInput, before it is powered, for a test the module
    // lacks or holds with another table.
    SuiteReport runSuite(const BoardOptions &options, const Plan &plan, const SuiteSelection &selection,
                         const Progress &progress);

private:
    // Sends a request (its fields after the request number) and returns the
    // agent's reply payload, or a control reply's whole body when `control`
    // (for the module itself). An error reply or anything out of step:
    // LinkFailure.
    std::string request(int32_t type, const std::string &body, bool control = false);
    keblink::BoardState power(const BoardOptions &options);
    double boardSeconds();
    // The module's table of the test at `index` equals this runner's
    // declaration; BadInput naming the difference otherwise.
    void checkTable(size_t index);
    RunResult run(size_t index, const std::vector<InputValue> &plan, OnInitZero onInitZero, uint64_t seed);

    std::string board_;
    keblink::StreamClient client_;
    uint32_t nextId_ = 0;
};

}  // namespace zavrun

#endif
