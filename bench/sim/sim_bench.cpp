// Wall time of the five ATWD pedestal tests on one virtual board, the board
// time they represent, and the cost of one simulated ATWD capture.
#include <benchmark/benchmark.h>

#include "hal/KEB_MB_fpga.h"
#include "hal_sim/board_control.h"
#include "sim_suite.h"

namespace {

void powerOn(uint64_t seed)
{
    std::string error;
    halsim::powerOn(seed, {}, &error);
}

// The suite of the five pedestal tests with their defaults on a fresh board.
void BM_PedestalSuite(benchmark::State &state)
{
    uint64_t seed = 1;
    double boardSeconds = 0.0;
    for (auto _ : state) {
        powerOn(seed++);
        for (const auto &t : simsuite::pedestalTests()) benchmark::DoNotOptimize(simsuite::runTest(t).passed);
        boardSeconds += halsim::boardTimeSeconds();
    }
    state.counters["board_s_per_suite"] = boardSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PedestalSuite)->Unit(benchmark::kMillisecond);

// One forced capture of chip A read out on one channel.
void BM_AtwdCapture(benchmark::State &state)
{
    powerOn(1);
    short samples[128];
    for (auto _ : state) {
        hal_FPGA_TEST_trigger_forced(KEB_HAL_TRIGGER_ATWD_A);
        benchmark::DoNotOptimize(hal_FPGA_TEST_readout(samples, nullptr, nullptr, nullptr, samples, nullptr, nullptr,
                                                       nullptr, 128, nullptr, 0, KEB_HAL_TRIGGER_ATWD_A));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AtwdCapture)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
