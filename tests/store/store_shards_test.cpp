// Sharded runs through the zavrun program: four shards of margins, a
// campaign and the fault coverage run side by side into one store (SQLite,
// and the real PostgreSQL server), and the merged result equals a
// one-process run byte for byte; a merge that lacks a shard, and shard
// options that are wrong, are refused with status 2 and nothing written.
#include "../runner/cli_support.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

using namespace clisupport;
using storetest::EngineTest;

extern char **environ;

namespace {

constexpr int kShards = 4;

// The commands sharded, each small enough for a test: its boards differ
// in cost (faults that stop a test early), so the shards' parts do too.
// The hand-written profiles' coverage runs the code of the universe's on
// fewer faults.
const char *const kCommands[] = {
    "margins wave_floor --seeds 12 -j 2 --json",
    "campaign --seeds 8 --fault-mix healthy,front_end_hum,pmt_dead -j 2 --json",
    "coverage --seeds 1..2 -j 2",
};

// Starts `command` as shard `index` of kShards on `url`, output discarded.
pid_t startShard(const std::string &command, int index, const std::string &url)
{
    std::string line = std::string(ZAVRUN_PATH) + " " + command + " --db '" + url + "' --shard " +
                       std::to_string(index) + "/" + std::to_string(kShards) + " > /dev/null 2>&1";
    const char *argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ), 0);
    return pid;
}

int exitStatus(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class StoreShards : public EngineTest {};

}  // namespace

TEST_P(StoreShards, FourShardsInParallelMergeToWhatOneProcessReports)
{
    for (const char *command : kCommands) {
        SCOPED_TRACE(command);
        std::vector<pid_t> shards;
        for (int i = 1; i <= kShards; i++) shards.push_back(startShard(command, i, db().url()));
        for (pid_t pid : shards) EXPECT_EQ(exitStatus(pid), 0);
        // A shard run again replaces exactly its own items: had it dropped
        // others' the merge would miss them, had it kept its own the store
        // would refuse them twice.
        EXPECT_EQ(exitStatus(startShard(command, 2, db().url())), 0);
        Result merged = clisupport::zavrun(std::string(command) + " --db '" + db().url() + "' --merge");
        Result single = shell("env -u ZAVRUN_DB " + std::string(ZAVRUN_PATH) + " " + command);
        EXPECT_EQ(merged.status, single.status) << merged.err;
        EXPECT_FALSE(single.out.empty());
        EXPECT_EQ(merged.out, single.out);
    }
}

TEST_P(StoreShards, AMergeWithAShardMissingIsRefusedNamingWhatIsMissing)
{
    const std::string command = "margins wave_floor --seeds 6 -j 1";
    // Of 6 items, shard 1/3 runs items 0, 2 and 5.
    ASSERT_EQ(clisupport::zavrun(command + " --db '" + db().url() + "' --shard 1/3").status, 0);
    Result merged = clisupport::zavrun(command + " --db '" + db().url() + "' --merge");
    EXPECT_EQ(merged.status, 2);
    EXPECT_EQ(merged.out, "");
    EXPECT_NE(merged.err.find("holds 3 of the 6 items of this run"), std::string::npos) << merged.err;
    EXPECT_NE(merged.err.find("missing: item 1, 3, 4: run every shard of it first"), std::string::npos) << merged.err;
}

INSTANTIATE_FOR_EVERY_ENGINE(StoreShards);

TEST(StoreShardRefusals, WrongShardOptionsAreStatusTwoAndWriteNothing)
{
    std::string store = testing::TempDir() + "shard_refusals.db";
    std::remove(store.c_str());
    const struct {
        std::string args;
        std::string mentions;
    } cases[] = {
        {"margins wave_floor --shard 2 --db " + store, "--shard 2: give I/N, shard I (1 to N) of N"},
        {"margins wave_floor --shard 0/4 --db " + store, "--shard 0/4: shard I of N needs 1 <= I <= N"},
        {"margins wave_floor --shard 5/4 --db " + store, "--shard 5/4: shard I of N needs 1 <= I <= N"},
        {"margins wave_floor --shard 1/2147483648 --db " + store, "--shard 1/2147483648: at most 2147483647 shards"},
        {"campaign --shard x/4 --db " + store, "--shard x/4: give I/N"},
        {"coverage --universe --shard 1/2", "--shard needs the results database the shards share"},
        {"coverage --universe --merge", "--merge needs the results database the shards share"},
        {"campaign --shard 1/2 --merge --db " + store, "give one"},
        {"coverage --universe --seeds 0 --shard 1/2 --db " + store, "--seeds needs N"},
        {"coverage --plan x.toml", "--plan applies to the universe: give --universe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        expectRefused(shell("env -u ZAVRUN_DB " + std::string(ZAVRUN_PATH) + " " + c.args), c.mentions);
    }
    EXPECT_NE(::access(store.c_str(), F_OK), 0) << "a refused shard created the store";
}
