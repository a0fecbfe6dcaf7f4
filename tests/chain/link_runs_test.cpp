// zavrun over the link: client -> sockrelay -> simulated device -> virtual
// module running the runner's agent. list, describe, run and suite print
// and record what a run on the local virtual board does for the same seed
// (the replay names the link, wall times differ); a board that cannot be
// reached, or runs no agent, is said with status 5. Needs FUSE.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "chain_harness.h"

using namespace chaintest;

namespace {

// A record with what differs between two runs of the same thing taken out:
// the time, wall times, and the board's route (the link named in the
// record and in the replay commands).
nlohmann::ordered_json normalized(nlohmann::ordered_json j, const std::string &board)
{
    if (j.is_object()) {
        j.erase("time");
        j.erase("wall_time_s");
        j.erase("link");
        for (auto &[key, value] : j.items()) value = normalized(value, board);
    } else if (j.is_array()) {
        for (auto &value : j) value = normalized(value, board);
    } else if (j.is_string()) {
        std::string s = j.get<std::string>();
        for (size_t at; (at = s.find("--board " + board)) != std::string::npos;)
            s.replace(at, 8 + board.size(), "--board sim");
        j = s;
    }
    return j;
}

nlohmann::ordered_json readJson(const std::string &path)
{
    return nlohmann::ordered_json::parse(relaytest::read_file(path), nullptr, false);
}

class LinkRuns : public testing::Test {
protected:
    StationKey key;  // before the chain, whose module reads it
    Chain chain;
    std::string board;

    void SetUp() override
    {
        OPEN_CHAIN_OR_SKIP(chain, {"--module=zavagent"});
        board = "link:127.0.0.1:" + std::to_string(chain.relay.port);
    }
    // zavrun locally and over the link with the same arguments; the link's
    // run gets --board at the end.
    std::pair<Zavrun, Zavrun> both(std::vector<std::string> args)
    {
        Zavrun local = zavrun(args, chain.dev.dir.path);
        args.push_back("--board");
        args.push_back(board);
        return {local, zavrun(args, chain.dev.dir.path)};
    }
};

struct SuiteCase {
    const char *name;
    std::vector<std::string> args;
    int status;
};

[[maybe_unused]] void PrintTo(const SuiteCase &c, std::ostream *os)
{
    *os << c.name;
}

const SuiteCase suiteCases[] = {
    {"healthy_board", {"--seed", "4"}, 0},
    {"with_a_fault", {"--seed", "5", "--fault", "atwd_a_bit9_stuck_high"}, 1},
    {"through_a_test", {"--seed", "6", "--through", "wave_rest"}, 0},
    {"a_plan",
     {"--seed", "7", "--plan", PLANS_DIR "/production.toml", "--only", "wave_floor.b.ch1,wave_tick_kick.b"},
     0},
};

class LinkSuites : public LinkRuns, public testing::WithParamInterface<SuiteCase> {};

TEST_P(LinkSuites, RecordWhatALocalRunRecords)
{
    std::vector<std::string> args = {"suite"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    std::string dir = chain.dev.dir.path;
    std::vector<std::string> local = args, link = args;
    for (const char *f : {"--json", "--junit", "--html"}) {
        local.insert(local.end(), {f, dir + "/local" + f});
        link.insert(link.end(), {f, dir + "/link" + f});
    }
    link.insert(link.end(), {"--board", board});
    Zavrun l = zavrun(local, dir), k = zavrun(link, dir);
    EXPECT_EQ(l.status, GetParam().status) << l.err;
    EXPECT_EQ(k.status, GetParam().status) << k.err << chain.dev.sim.err();
    nlohmann::ordered_json a = readJson(dir + "/local--json"), b = readJson(dir + "/link--json");
    ASSERT_FALSE(a.is_discarded());
    ASSERT_FALSE(b.is_discarded()) << k.err;
    EXPECT_EQ(normalized(b, board), normalized(a, board));
    EXPECT_GT(a["tests"].size(), 0u);
    // A plan's run names the plan and each result its instance, over the link too.
    bool planned = std::find(args.begin(), args.end(), "--plan") != args.end();
    EXPECT_EQ(b.contains("plan"), planned);
    for (const auto &t : b["tests"]) EXPECT_EQ(t.contains("instance"), planned);
    EXPECT_NE(relaytest::read_file(dir + "/link--junit").find("--board " + board), std::string::npos);
    // The run over the link names it in its records, its text and its page.
    EXPECT_EQ(a["link"], nullptr);
    EXPECT_EQ(b["link"], board);
    for (const auto &t : b["tests"]) EXPECT_EQ(t["link"], board);
    EXPECT_EQ(k.out.rfind("suite on the link " + board + " to virtual board \"sim\", ", 0), 0u) << k.out;
    EXPECT_NE(relaytest::read_file(dir + "/link--html").find("<tr><th>link</th><td>" + board + "</td></tr>"),
              std::string::npos);
    EXPECT_NE(relaytest::read_file(dir + "/link--junit").find("<property name=\"link\" value=\"" + board + "\"/>"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkSuites, testing::ValuesIn(suiteCases),
                         [](const testing::TestParamInfo<SuiteCase> &i) { return i.param.name; });

struct Same {
    const char *name;
    std::vector<std::string> args;
};

[[maybe_unused]] void PrintTo(const Same &c, std::ostream *os)
{
    *os << c.name;
}

// What prints the same, over the link as locally (JSON records compared
// with the time and wall time taken out).
const Same sames[] = {
    {"list", {"list"}},
    {"list_json", {"list", "--json"}},
    {"describe", {"describe", "wave_floor"}},
    {"describe_json", {"describe", "wave_floor_glide_kick", "--json"}},
    {"run_host_test", {"run", "ZavSample", "Para3=7", "Para2=pears", "--json"}},
    {"run_board_test", {"run", "wave_floor", "atwd_channel=2", "--seed", "11", "--json"}},
    {"run_failing_test", {"run", "wave_rest", "--seed", "3", "--fault", "atwd_a_bit9_stuck_high", "--json"}},
};

class LinkSame : public LinkRuns, public testing::WithParamInterface<Same> {};

TEST_P(LinkSame, PrintsWhatALocalRunPrints)
{
    auto [local, link] = both(GetParam().args);
    EXPECT_EQ(link.status, local.status) << link.err;
    EXPECT_EQ(link.err, local.err);
    bool json = std::find(GetParam().args.begin(), GetParam().args.end(), "--json") != GetParam().args.end();
    if (json && GetParam().args[0] == "run") {
        EXPECT_EQ(normalized(nlohmann::ordered_json::parse(link.out), board),
                  normalized(nlohmann::ordered_json::parse(local.out), board));
    } else {
        EXPECT_EQ(link.out, local.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkSame, testing::ValuesIn(sames),
                         [](const testing::TestParamInfo<Same> &i) { return i.param.name; });

// A board that is no link address is bad input; one that cannot be reached,
// or runs echo mode rather than the agent, is said with status 5.
TEST(LinkBoards, ThatCannotServeAreRefusedClearly)
{
    StationKey key;
    relaytest::TempDir tmp;
    Zavrun bad = zavrun({"list", "--board", "link:localhost"}, tmp.path);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "zavrun: board \"link:localhost\": a module behind sockrelay is link:HOST:PORT, the port 1 to 65535, "
              "an IPv6 address in brackets (link:[::1]:5000)\n");

    int port = relaytest::free_port();
    Zavrun gone = zavrun({"run", "wave_floor", "--board", "link:127.0.0.1:" + std::to_string(port)}, tmp.path);
    EXPECT_EQ(gone.status, 5);
    EXPECT_EQ(gone.err, "zavrun: link:127.0.0.1:" + std::to_string(port) + ": 127.0.0.1:" + std::to_string(port) +
                            ": connect: Connection refused\n");

    Chain echo;
    OPEN_CHAIN_OR_SKIP(echo);
    std::string b = "link:127.0.0.1:" + std::to_string(echo.relay.port);
    Zavrun parrot = zavrun({"list", "--board", b}, tmp.path);
    EXPECT_EQ(parrot.status, 5);
    EXPECT_EQ(parrot.err,
              "zavrun: " + b + ": the module sent the request back: its program is echo mode, not zavagent\n");
}

}  // namespace
