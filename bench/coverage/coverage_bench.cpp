// Benchmarks of `zavrun coverage --universe` over the whole fault universe
// and 10 boards per fault (seeds 1..10, the suite as the plan):
// - one process with one worker, the baseline;
// - one process with 8 workers;
// - 8 shard processes of one worker each side by side into one SQLite
//   store, then the merge: the sharded run's speed-up is the baseline's
//   time over this one.
// Each runs the zavrun this build made, so it measures what an operator
// runs. Not run by CTest (bench/coverage/README.md).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kCommand = "coverage --universe --seeds 10 --json";
constexpr int kShardProcesses = 8;

// Starts `line` in a shell, standard output discarded.
pid_t start(const std::string &line)
{
    std::string quiet = line + " > /dev/null";
    const char *argv[] = {"/bin/sh", "-c", quiet.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return -1;
    return pid;
}

bool finished(pid_t pid)
{
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

std::string zavrun(const std::string &args)
{
    return "env -u ZAVRUN_DB " + std::string(ZAVRUN_PATH) + " " + kCommand + " " + args;
}

// Arg: workers of the one process.
void BM_UniverseOneProcess(benchmark::State &state)
{
    for (auto _ : state)
        if (!finished(start(zavrun("-j " + std::to_string(state.range(0)))))) state.SkipWithError("zavrun failed");
    state.counters["workers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_UniverseOneProcess)->Arg(1)->Arg(kShardProcesses)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_UniverseEightShards(benchmark::State &state)
{
    std::string store = "/tmp/coverage_bench_" + std::to_string(::getpid()) + ".db";
    for (auto _ : state) {
        std::remove(store.c_str());
        std::vector<pid_t> shards;
        for (int i = 1; i <= kShardProcesses; i++)
            shards.push_back(start(zavrun("-j 1 --db " + store + " --shard " + std::to_string(i) + "/" +
                                          std::to_string(kShardProcesses) + " 2> /dev/null")));
        bool ok = true;
        for (pid_t pid : shards) ok = finished(pid) && ok;
        if (!ok || !finished(start(zavrun("-j 1 --db " + store + " --merge")))) state.SkipWithError("a shard failed");
    }
    std::remove(store.c_str());
    state.counters["processes"] = kShardProcesses;
}
BENCHMARK(BM_UniverseEightShards)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
