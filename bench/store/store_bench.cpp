// Speed of the results store and of limit statistics:
// - a suite's run stored per transaction into a SQLite file (every commit
//   reaches the disk) and into PostgreSQL (the server ZAVRUN_TEST_PG names,
//   e.g. one scripts/pg-cluster.sh starts; skipped without it), counted as
//   runs, test results and outputs per second, through one open store and
//   with the store opened afresh for each run;
// - `zavrun margins wave_floor --seeds 1000` in-process, with one worker
//   and with one per processor online: wall time.
#include <benchmark/benchmark.h>

#include "margins.h"
#include "store.h"
#include "workers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace zavrun;

constexpr uint64_t kMarginSeeds = 1000;

const SuiteReport &suite()
{
    static const SuiteReport s = runSuite(BoardOptions{"sim", 1, {}}, defaultPlan());
    return s;
}

// Arg: 1 to open the store afresh for every run (connect, check the
// schema, write: what each `zavrun suite --db` does), 0 to write every run
// through one open store (a station).
void storeRuns(benchmark::State &state, const StoreLocation &location)
{
    bool reopen = state.range(0) != 0;
    std::unique_ptr<ResultStore> store;
    try {
        store = ResultStore::open(location, true);
    } catch (const BadInput &e) {
        state.SkipWithError(e.what());
        return;
    }
    size_t outputs = 0;
    for (const Record &r : suite().records) outputs += r.result.outputs.size();
    for (auto _ : state) {
        if (reopen) store = ResultStore::open(location, false);
        benchmark::DoNotOptimize(store->saveSuite(suite(), "bench"));
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["runs_per_s"] = benchmark::Counter(runs, benchmark::Counter::kIsRate);
    state.counters["results_per_s"] =
        benchmark::Counter(runs * static_cast<double>(suite().records.size()), benchmark::Counter::kIsRate);
    state.counters["outputs_per_s"] =
        benchmark::Counter(runs * static_cast<double>(outputs), benchmark::Counter::kIsRate);
}

void BM_StoreSuiteSqlite(benchmark::State &state)
{
    std::string path = "/tmp/zavrun_store_bench_" + std::to_string(::getpid()) + ".db";
    std::remove(path.c_str());
    storeRuns(state, parseStoreLocation("sqlite:" + path));
    for (const char *suffix : {"", "-journal"}) std::remove((path + suffix).c_str());
}
BENCHMARK(BM_StoreSuiteSqlite)->ArgName("reopen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreSuitePostgres(benchmark::State &state)
{
    const char *server = std::getenv("ZAVRUN_TEST_PG");
    if (server == nullptr) {
        state.SkipWithError("ZAVRUN_TEST_PG is not set (postgresql://user@host:port of a server to write to)");
        return;
    }
    std::string name = "zavrun_bench_" + std::to_string(::getpid());
    auto admin = sql::openPostgres(std::string(server) + "/postgres");
    admin->query("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    admin->query("CREATE DATABASE " + name);
    storeRuns(state, parseStoreLocation(std::string(server) + "/" + name));
    admin->query("DROP DATABASE " + name + " WITH (FORCE)");
}
BENCHMARK(BM_StoreSuitePostgres)->ArgName("reopen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: workers; 0 for one per processor online.
void BM_MarginsWaveFloor(benchmark::State &state)
{
    unsigned jobs = state.range(0) ? static_cast<unsigned>(state.range(0)) : processorsOnline();
    size_t index = findTest("wave_floor");
    std::vector<InputValue> plan = planInputs(directoryTests()[index], {});
    ShardMode whole;
    for (auto _ : state) {
        std::optional<MarginsReport> r = runMargins(index, plan, {1, kMarginSeeds}, {}, whole, jobs);
        benchmark::DoNotOptimize(r->limits.size());
    }
    state.counters["workers"] = jobs;
    state.counters["boards_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kMarginSeeds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MarginsWaveFloor)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
