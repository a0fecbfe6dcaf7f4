// The results store through the zavrun program, as a line uses it: a suite
// stored and found again by its board, a second run as a trend and a
// comparison, the environment's defaults, refusals that run nothing, a
// zavrun killed in the middle of writing its run, margins and campaigns.
#include "../runner/cli_support.h"
#include "store_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

using Json = nlohmann::json;
using namespace clisupport;
using storetest::EngineTest;

namespace {

Result zavrunOn(const storetest::ScratchDb &db, const std::string &args)
{
    return clisupport::zavrun(args + " --db '" + db.url() + "'");
}

Json jsonOf(const Result &r)
{
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    return Json::parse(r.out, nullptr, false);
}

// The run id a stored run or suite names on standard error.
int64_t storedId(const Result &r)
{
    size_t at = r.err.find("stored as run ");
    EXPECT_NE(at, std::string::npos) << r.err;
    return at == std::string::npos ? 0 : std::stoll(r.err.substr(at + 14));
}

// Waits (bounded) until `ready` holds; false when it never did.
template <typename Ready>
bool waitFor(Ready ready)
{
    for (int i = 0; i < 3000; i++) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class StoreCli : public EngineTest {
protected:
    // Sessions on this test's database other than the asking one that
    // `condition` takes.
    int64_t zavrunBackends(const std::string &condition)
    {
        if (!watcher_) watcher_ = db().connect();
        return zavrun::sql::asInt(watcher_
                                      ->query("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                              "current_database() AND pid <> pg_backend_pid()" +
                                              condition)
                                      .at(0)
                                      .at(0));
    }

private:
    std::unique_ptr<zavrun::sql::Connection> watcher_;
};

// The tests a fault profile must fail, as `zavrun faults` lists them.
std::vector<std::string> mustFailUnder(const std::string &profile)
{
    std::string out = clisupport::zavrun("faults").out;
    size_t at = out.find(profile + "\n");
    size_t line = out.find("must fail: ", at);
    std::vector<std::string> tests;
    if (at == std::string::npos || line == std::string::npos) return tests;
    std::string list = out.substr(line + 11, out.find('\n', line) - line - 11);
    for (size_t start = 0; start < list.size();) {
        size_t comma = std::min(list.find(", ", start), list.size());
        tests.push_back(list.substr(start, comma - start));
        start = comma + 2;
    }
    return tests;
}

}  // namespace

TEST_P(StoreCli, ASuiteStoredIsFoundByItsBoardAndASecondRunIsATrend)
{
    std::string file = scratch(".json");
    std::string serial = "KEB-MB-0042";
    Result first =
        zavrunOn(db(), "suite --seed 1 --station-mode --serial " + serial + " --operator 'Ann Lee' --json " + file);
    ASSERT_EQ(first.status, 0) << first.err;
    Json suite = Json::parse(slurp(file));
    EXPECT_EQ(suite["serial"], serial);
    EXPECT_EQ(suite["operator"], "Ann Lee");
    int64_t a = storedId(first);

    // The main board and operator come back from the store as the record has them.
    Json runs = jsonOf(zavrunOn(db(), "compare " + std::to_string(a) + " " + std::to_string(a) + " --json"))["runs"];
    EXPECT_EQ(runs[0]["serial"], serial);
    EXPECT_EQ(runs[0]["operator"], "Ann Lee");
    EXPECT_EQ(runs[0]["link"], nullptr);

    // Every output of every test as the record has it.
    Json same = jsonOf(zavrunOn(db(), "compare " + std::to_string(a) + " " + std::to_string(a) + " --json"));
    ASSERT_EQ(same["tests"].size(), suite["tests"].size());
    for (size_t t = 0; t < suite["tests"].size(); t++) {
        const Json &record = suite["tests"][t];
        const Json &stored = same["tests"][t];
        EXPECT_EQ(stored["test"], record["test"]);
        ASSERT_EQ(stored["outputs"].size(), record["outputs"].size());
        for (const Json &o : stored["outputs"]) {
            EXPECT_EQ(o["values"][0], record["outputs"][o["name"].get<std::string>()]) << o["name"];
            EXPECT_EQ(o["unit"], record["measurements"][o["name"].get<std::string>()]["unit"]) << o["name"];
        }
    }

    // By the main board's serial: one line for the run, or with --tests a
    // line per test; the PMT base's serial is not the board's.
    Result history = zavrunOn(db(), "history --serial " + serial);
    EXPECT_EQ(history.status, 0) << history.err;
    EXPECT_NE(history.out.find(" KEB-MB-0042 "), std::string::npos) << history.out;
    EXPECT_NE(history.out.find(" Ann Lee "), std::string::npos) << history.out;
    EXPECT_EQ(history.out.find("wave_floor "), std::string::npos) << history.out;
    Result tests = zavrunOn(db(), "history --serial " + serial + " --tests");
    for (const Json &t : suite["tests"]) EXPECT_NE(tests.out.find(t["test"].get<std::string>()), std::string::npos);
    Json none =
        jsonOf(zavrunOn(db(), "history --serial " + suite["board_serials"]["pmt_base"].get<std::string>() + " --json"));
    EXPECT_TRUE(none["runs"].empty());

    Result second = zavrunOn(db(), "suite --seed 1 --fault atwd_a_ch0_noisy --serial " + serial);
    EXPECT_EQ(second.status, 1);
    int64_t b = storedId(second);
    Json trend = jsonOf(zavrunOn(db(), "history --serial " + serial + " --output noise_rms --json"));
    ASSERT_EQ(trend["points"].size(), 2u);
    EXPECT_EQ(trend["points"][0]["run"], a);
    EXPECT_EQ(trend["points"][1]["run"], b);
    EXPECT_EQ(trend["points"][1]["verdict"], "fail");
    EXPECT_EQ(trend["summary"]["n"], 2);
    Result text = zavrunOn(db(), "history --serial " + serial + " --output noise_rms");
    EXPECT_NE(text.out.find("trend of noise_rms (ATWD count)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("FAILED"), std::string::npos) << text.out;

    Result diff = zavrunOn(db(), "compare " + std::to_string(a) + " " + std::to_string(b));
    EXPECT_EQ(diff.status, 0) << diff.err;
    EXPECT_NE(diff.out.find("wave_floor_jitter: PASS, FAIL"), std::string::npos) << diff.out;
    Json perRun = jsonOf(zavrunOn(db(), "history --serial " + serial + " --json"));
    ASSERT_EQ(perRun["runs"].size(), 2u);
    EXPECT_EQ(perRun["runs"][1]["verdict"], "fail");
    EXPECT_EQ(perRun["runs"][1]["failed"][0]["test"], "wave_floor_jitter");
    EXPECT_EQ(perRun["runs"][1]["operator"], nullptr);
    Json changes = jsonOf(zavrunOn(db(), "compare " + std::to_string(a) + " " + std::to_string(b) + " --json"));
    for (const Json &t : changes["tests"])
        for (const Json &o : t["outputs"]) {
            if (o["name"] != "noise_rms") continue;
            EXPECT_GT(o["change"].get<double>(), 0);
            EXPECT_EQ(o["held"], Json::parse("[true, false]"));
        }

    // --rerun-failed: the tests that failed in a stored run, alone, with a
    // replay that needs no store; a run where nothing failed is refused.
    std::string rerunFile = scratch(".json");
    Result rerun = zavrunOn(
        db(), "suite --seed 1 --fault atwd_a_ch0_noisy --rerun-failed " + std::to_string(b) + " --json " + rerunFile);
    EXPECT_EQ(rerun.status, 1) << rerun.err;
    Json again = Json::parse(slurp(rerunFile));
    ASSERT_EQ(again["tests"].size(), 1u);
    EXPECT_EQ(again["tests"][0]["test"], "wave_floor_jitter");
    EXPECT_EQ(again["replay"], "zavrun suite --board sim --seed 1 --fault atwd_a_ch0_noisy --only wave_floor_jitter");
    Result nothing = zavrunOn(db(), "suite --rerun-failed " + std::to_string(a));
    EXPECT_EQ(nothing.status, 2);
    EXPECT_NE(nothing.err.find("no test of run " + std::to_string(a) + " failed"), std::string::npos) << nothing.err;
}

TEST_P(StoreCli, TheEnvironmentNamesTheStoreAndTheStation)
{
    Result r = shell("ZAVRUN_DB='" + db().url() + "' ZAVRUN_STATION=line-3 " + ZAVRUN_PATH + " run wave_floor");
    ASSERT_EQ(r.status, 0) << r.err;
    Json h = jsonOf(shell("ZAVRUN_DB='" + db().url() + "' " + ZAVRUN_PATH + " history --station line-3 --json"));
    ASSERT_EQ(h["results"].size(), 1u);
    EXPECT_EQ(h["results"][0]["test"], "wave_floor");
    // --station wins over the environment.
    shell("ZAVRUN_DB='" + db().url() + "' ZAVRUN_STATION=line-3 " + ZAVRUN_PATH + " run wave_floor --station line-4");
    EXPECT_EQ(jsonOf(zavrunOn(db(), "history --station line-4 --json"))["results"].size(), 1u);
}

TEST_P(StoreCli, KilledWhileWritingItsRunLeavesNoPartOfIt)
{
    ASSERT_EQ(zavrunOn(db(), "suite").status, 0);
    const int64_t results = db().count("results"), outputs = db().count("outputs");
    auto holder = db().connect();
    std::function<bool()> writing;
    if (GetParam() == storetest::Engine::Sqlite) {
        // A reader keeps zavrun from committing; its journal shows it writing.
        holder->query("BEGIN");
        holder->query("SELECT count(*) FROM runs");
        std::string journal = db().path() + "-journal";
        writing = [journal] {
            struct stat st;
            return ::stat(journal.c_str(), &st) == 0;
        };
    } else {
        // zavrun's run row is written; its results wait for this lock.
        holder->query("BEGIN");
        holder->query("LOCK TABLE results IN SHARE MODE");
        writing = [this] { return zavrunBackends(" AND wait_event_type = 'Lock'") > 0; };
    }
    pid_t pid = spawnZavrun({"suite", "--seed", "2", "--db", db().url()});
    bool midWrite = waitFor(writing);
    int status = killAndReap(pid);
    EXPECT_TRUE(midWrite) << "zavrun never reached its write";
    EXPECT_TRUE(WIFSIGNALED(status));
    holder->rollback();
    if (GetParam() == storetest::Engine::Postgres) {
        holder.reset();
        EXPECT_TRUE(waitFor([this] { return zavrunBackends("") == 0; })) << "the killed zavrun's session lives on";
    }

    EXPECT_EQ(db().count("runs"), 1);
    EXPECT_EQ(db().count("results"), results);
    EXPECT_EQ(db().count("outputs"), outputs);
    Result after = zavrunOn(db(), "suite --seed 2");
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(db().count("runs"), 2);
    EXPECT_EQ(jsonOf(zavrunOn(db(), "history --json"))["results"].size(), static_cast<size_t>(2 * results));
}

// A store that can be read but not written is found before the first test
// runs: here a SQLite file opened read-only, and a PostgreSQL session
// whose transactions are read-only.
TEST_P(StoreCli, AStoreThatCannotBeWrittenIsRefusedBeforeTheFirstTest)
{
    ASSERT_EQ(zavrunOn(db(), "run ZavSample").status, 0);
    std::string url = GetParam() == storetest::Engine::Sqlite
                          ? "sqlite:file:" + db().path() + "?mode=ro"
                          : db().url() + "?options=-c%20default_transaction_read_only%3Don";
    Result r = shell("env -u ZAVRUN_DB " + std::string(ZAVRUN_PATH) + " suite --db '" + url + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "tests ran";
    EXPECT_NE(r.err.find("cannot write the results database"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(db().count("runs"), 1);
}

TEST_P(StoreCli, MarginsFromStoredRunsMatchTheSameVirtualBoards)
{
    for (int seed = 1; seed <= 4; seed++)
        ASSERT_EQ(zavrunOn(db(), "run wave_floor --seed " + std::to_string(seed)).status, 0);
    Json stored = jsonOf(zavrunOn(db(), "margins wave_floor --json"));
    Json live = jsonOf(clisupport::zavrun("margins wave_floor --seeds 4 -j 2 --json"));
    EXPECT_EQ(stored["limits"], live["limits"]);
    EXPECT_EQ(stored["verdicts"], live["verdicts"]);
    EXPECT_NE(stored["population"].get<std::string>().find("4 stored results in 4 runs"), std::string::npos);
}

INSTANTIATE_FOR_EVERY_ENGINE(StoreCli);

TEST(StoreCliRefusals, BadInputIsOneLineStatusTwoAndRunsNothing)
{
    std::string missing = scratch("_missing.db");
    std::remove(missing.c_str());
    const struct {
        std::string args;
        std::string mentions;
    } cases[] = {
        {"run wave_floor --db /nonexistent/dir/x.db", "cannot open the results database /nonexistent/dir/x.db"},
        {"suite --db ftp://host/x", "--db ftp://host/x: unknown kind of database"},
        {"suite --db sqlite:", "no file named after sqlite:"},
        {"suite --db", "--db needs a value"},
        {"run wave_floor --db postgresql://who:secret@127.0.0.1:1/x",
         "cannot open the results database postgresql://who:***@127.0.0.1:1/x"},
        {"history --db " + missing, "cannot open the results database " + missing},
        {"history --since 2025-13-01 --db x.db", "--since 2025-13-01: not a UTC time"},
        {"history --until 2025-01-01T25:00:00Z --db x.db", "--until 2025-01-01T25:00:00Z: not a UTC time"},
        {"history --since 2025-02-01 --until 2025-01-01 --db x.db", "is before --since"},
        {"history --last 0 --db x.db", "--last needs a number"},
        {"history --frobnicate", "unknown option --frobnicate"},
        {"compare 1 --db x.db", "usage: zavrun compare RUN RUN"},
        {"compare 1 x --db x.db", "\"x\" is not a run id"},
        {"margins wave_floor --seeds 0", "--seeds needs N (seeds 1 to N) or A..B"},
        {"margins wave_floor --seeds 5..2", "--seeds 5..2 is an empty range"},
        {"margins wave_floor --seeds 1..99999999", "is more than 10000000 boards"},
        {"margins wave_floor -j 0", "-j needs a number of workers"},
        {"margins wave_floor --fault no_such", "--fault: unknown fault \"no_such\""},
        {"margins wave_floor --fault fadc.gain=x", "--fault: fault \"fadc.gain=x\": gain must be a number from 0 to 4"},
        {"margins wave_floor loop_count=0", "\"loop_count\" = 0 is out of range"},
        {"margins ZavSample", "ZavSample drives no board"},
        {"margins wave_floor --db x.db --seeds 5", "--seeds applies to virtual boards"},
        {"margins wave_floor --station A", "--station selects stored results: give --db"},
        {"campaign --fault-mix no_such:1", "--fault-mix: unknown fault \"no_such\""},
        {"campaign --fault-mix healthy,pmt.gain=5:2",
         "--fault-mix: fault \"pmt.gain=5\": gain must be a number from 0 to 4"},
        {"campaign --fault-mix healthy:-1", "the weight of healthy must be a positive number, not \"-1\""},
        {"campaign --fault-mix healthy,healthy", "--fault-mix names healthy twice"},
        // A bad serial or an unknown test refuses the run before the store
        // is opened: the database it names is not created.
        {"suite --serial 'KEB 42' --db " + missing, "--serial \"KEB 42\": a serial is printable ASCII"},
        {"suite --only nothing --db " + missing, "--only nothing: no test \"nothing\""},
        {"suite --rerun-failed 1 --db " + missing, "cannot open the results database " + missing},
        {"history --changed --db x.db", "unknown option --changed for history"},
        {"compare 1 2 --tests --db x.db", "unknown option --tests for compare"},
        {"campaign --fault-mix healthy:1e308,fadc_noisy:1e308", "--fault-mix: the weights add up to more than"},
        {"history --since 2025-02-30 --db x.db", "--since 2025-02-30: not a UTC time"},
        {"history --since 2023-02-29 --db x.db", "--since 2023-02-29: not a UTC time"},
        {"history --until 2025-04-31T12:00:00Z --db x.db", "--until 2025-04-31T12:00:00Z: not a UTC time"},
        {"compare 1 99999999999999999999 --db x.db", "\"99999999999999999999\" is not a run id"},
        {"compare 9223372036854775808 1 --db x.db", "\"9223372036854775808\" is not a run id"},
        {"suite --db 'sqlite:file:x?mode=memory'", "sqlite:file:x?mode=memory: a database in memory keeps nothing"},
        {"run wave_floor --db :memory:", ":memory:: a database in memory keeps nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        expectRefused(shell("env -u ZAVRUN_DB " + std::string(ZAVRUN_PATH) + " " + c.args), c.mentions);
    }
    struct stat st;
    EXPECT_NE(::stat(missing.c_str(), &st), 0) << "a query created the database it was to read";
    Result none = shell("env -u ZAVRUN_DB " + std::string(ZAVRUN_PATH) + " history");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no results database: give --db"), std::string::npos) << none.err;
}

// A password in the URL, also one holding '@' or given as a parameter, is
// never printed; the rest of the URL is, to say which store it was.
TEST(StoreCliRefusals, PasswordsAreNeverPrinted)
{
    const struct {
        const char *url;
        const char *shown;
        const char *secret;
    } cases[] = {
        {"postgresql://who:p@ss@127.0.0.1:1/x", "postgresql://who:***@127.0.0.1:1/x", "ss@"},
        {"postgres://who:a@b@c@127.0.0.1:1/x", "postgres://who:***@127.0.0.1:1/x", "c@"},
        {"postgresql://who@127.0.0.1:1/x?password=hunter2", "postgresql://who@127.0.0.1:1/x?password=***", "hunter2"},
        {"postgresql://127.0.0.1:1/x?sslmode=disable&password=hunter2&user=who",
         "postgresql://127.0.0.1:1/x?sslmode=disable&password=***&user=who", "hunter2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        Result r = shell("env -u ZAVRUN_DB " + std::string(ZAVRUN_PATH) + " run wave_floor --db '" + c.url + "'");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string("cannot open the results database ") + c.shown), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.secret), std::string::npos) << r.err;
    }
}

TEST(StoreCliMargins, EveryLimitedOutputWithItsDistributionTheSameForAnyWorkerCount)
{
    Json describe = Json::parse(clisupport::zavrun("describe wave_floor --json").out);
    Json one = jsonOf(clisupport::zavrun("margins wave_floor --seeds 30 -j 1 --json"));
    Json four = jsonOf(clisupport::zavrun("margins wave_floor --seeds 30 -j4 --json"));
    EXPECT_EQ(one["limits"], four["limits"]);
    EXPECT_EQ(four["workers"], 4);
    ASSERT_EQ(one["limits"].size(), describe["limits"].size());
    for (size_t i = 0; i < describe["limits"].size(); i++) {
        const Json &l = one["limits"][i];
        EXPECT_EQ(l["output"], describe["limits"][i]["output"]);
        EXPECT_EQ(l["limit"], describe["limits"][i]["limit"]);
        EXPECT_EQ(l["n"], 30);
        EXPECT_LE(l["min"].get<double>(), l["median"].get<double>());
        EXPECT_LE(l["median"].get<double>(), l["max"].get<double>());
        EXPECT_GT(l["sd"].get<double>(), 0);
        EXPECT_GT(l["bounds"][0]["distance_sd"].get<double>(), 0);
    }
    EXPECT_EQ(one["rate"]["kind"], "false_fail");
    EXPECT_EQ(one["rate"]["count"], 0);

    Result text = clisupport::zavrun("margins wave_floor --seeds 30");
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("false-fail rate: 0 of 30"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("wave_floor_amplitude <= 59"), std::string::npos) << text.out;
}

TEST(StoreCliMargins, AFaultTheTestMustCatchHasNoEscape)
{
    Json dead = jsonOf(clisupport::zavrun("margins wave_floor --seeds 50 --fault atwd_a_ch0_dead --json"));
    EXPECT_TRUE(dead["faulty"].get<bool>());
    EXPECT_EQ(dead["rate"]["kind"], "escape");
    EXPECT_EQ(dead["rate"]["count"], 0);
    EXPECT_EQ(dead["verdicts"]["fail"], 50);
    // A fault this test need not catch: a failure there is a false fail.
    Json hum = jsonOf(clisupport::zavrun("margins wave_floor --seeds 20 --fault front_end_hum --json"));
    EXPECT_FALSE(hum["faulty"].get<bool>());
    EXPECT_EQ(hum["rate"]["kind"], "false_fail");
}

TEST(StoreCliMargins, AWrongVerdictIsStatusOneAndItsReplayRepeatsIt)
{
    // A pedestal this high puts the pattern's lowest sample near its limit
    // of 1: some healthy boards fail.
    Result r = clisupport::zavrun("margins wave_floor wave_floor_dac=2120 --seeds 100");
    ASSERT_EQ(r.status, 1) << r.out;
    size_t at = r.out.find("false fails (replay):\n  ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string replayLine = r.out.substr(at + 24, r.out.find('\n', at + 24) - at - 24);
    EXPECT_EQ(replay(replayLine, "").status, 1) << replayLine;
}

TEST(StoreCliCampaign, YieldPerTestAndProfileFollowsTheFaultTable)
{
    Json c = jsonOf(clisupport::zavrun("campaign --seeds 1..24 --fault-mix healthy:1,atwd_a_ch0_dead:1 -j 3 --json"));
    ASSERT_EQ(c["boards"], 24);
    std::vector<std::string> mustFail = mustFailUnder("atwd_a_ch0_dead");
    ASSERT_FALSE(mustFail.empty());
    size_t boards = 0;
    for (const Json &p : c["profiles"]) {
        boards += p["boards"].get<size_t>();
        bool healthy = p["profile"] == "healthy";
        EXPECT_EQ(p["pass_suite"], healthy ? p["boards"] : Json(0)) << p["profile"];
        for (auto &[test, counts] : p["tests"].items()) {
            // A test whose init asks for external set-up is skipped on every board.
            if (counts["skipped"] == p["boards"]) continue;
            bool fails = !healthy && std::find(mustFail.begin(), mustFail.end(), test) != mustFail.end();
            EXPECT_EQ(counts[fails ? "fail" : "pass"], p["boards"]) << p["profile"] << " " << test;
        }
        EXPECT_TRUE(p[healthy ? "false_fails" : "escapes"].empty());
        EXPECT_GT(p["boards"].get<size_t>(), 0u);
    }
    EXPECT_EQ(boards, 24u);

    // Each board draws its profile from its seed, whatever range it runs in.
    Json part = jsonOf(clisupport::zavrun("campaign --seeds 10..14 --fault-mix healthy:1,atwd_a_ch0_dead:1 --json"));
    ASSERT_EQ(part["per_board"].size(), 5u);
    for (const Json &b : part["per_board"])
        EXPECT_EQ(b["profile"], c["per_board"][b["seed"].get<size_t>() - 1]["profile"]) << b["seed"];
    Result text = clisupport::zavrun("campaign --seeds 1..8 --fault-mix healthy:1,atwd_a_ch0_dead:1");
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("the whole suite"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("faulty boards passed (escapes): 0"), std::string::npos) << text.out;
}
