// Speed of the virtual board. First, board time against wall time over 7
// suites on fresh boards: each test's ratio, the capture-bound tests' (the
// ATWD tests that take forced captures back to back, whose board time is
// their captures: the lowest of them and theirs together) and the suite's,
// medians of the 7. Then, as benchmarks: the five ATWD pedestal
// tests on one board and
// the whole suite (wall time against the board time they represent), the
// FADC and discriminator tests, the high-voltage, flasher and
// local-coincidence tests one by one, a second of rate counting, one ATWD
// capture, completion polls (a peak-to-valley run polls some 2000 times
// per capture), discriminator captures on PMT dark pulses, and a readout
// that times out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"
#include "hal_sim/board_control.h"
#include "sim_suite.h"

namespace {

constexpr ULONG kChipA = KEB_HAL_TRIGGER_ATWD_A;

void powerOn(uint64_t seed)
{
    std::string error;
    halsim::powerOn(seed, {}, &error);
}

// An SPE threshold no edge reaches: an armed trigger never fires.
void armNeverFiring()
{
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 700);
    hal_FPGA_TEST_trigger_disc(kChipA);
}

int32_t readChipA(short *samples)
{
    return hal_FPGA_TEST_readout(samples, nullptr, nullptr, nullptr, samples, nullptr, nullptr, nullptr, 128, nullptr,
                                 0, kChipA);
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
    state.counters["board_s_per_wall_s"] = benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PedestalSuite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every board test of the directory with its defaults on a fresh board.
void BM_Suite(benchmark::State &state)
{
    uint64_t seed = 1;
    double boardSeconds = 0.0;
    for (auto _ : state) {
        std::string error;
        benchmark::DoNotOptimize(simsuite::runSuite(seed++, {}, &error).size());
        boardSeconds += halsim::boardTimeSeconds();
    }
    state.counters["board_s_per_suite"] = boardSeconds / static_cast<double>(state.iterations());
    state.counters["board_s_per_wall_s"] = benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Suite)->Unit(benchmark::kMillisecond)->UseRealTime();

// One board test with its defaults on a fresh board.
void BM_BoardTest(benchmark::State &state, const char *test)
{
    uint64_t seed = 1;
    double boardSeconds = 0.0;
    for (auto _ : state) {
        powerOn(seed++);
        benchmark::DoNotOptimize(simsuite::runTest(test).passed);
        boardSeconds += halsim::boardTimeSeconds();
    }
    state.counters["board_s_per_run"] = boardSeconds / static_cast<double>(state.iterations());
    state.counters["board_s_per_wall_s"] = benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_BoardTest, stream_rest, "stream_rest")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardTest, stream_amp_inject, "stream_amp_inject")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardTest, gate_probe, "gate_probe")->Unit(benchmark::kMillisecond)->UseRealTime();

// One board second of both rate counters with the pulser running at
// 78 kHz, read every 10 ms: 2000 integration steps.
void BM_CountingSecond(benchmark::State &state)
{
    powerOn(1);
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, 25);
    hal_FPGA_TEST_enable_pulser();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            halUSleep(10000);
            benchmark::DoNotOptimize(hal_FPGA_TEST_get_spe_rate());
        }
    }
}
BENCHMARK(BM_CountingSecond)->Unit(benchmark::kMicrosecond);

// The high-voltage, flasher and local-coincidence tests.
BENCHMARK_CAPTURE(BM_BoardTest, cathode_supply_climb, "cathode_supply_climb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardTest, cathode_supply_steady, "cathode_supply_steady")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardTest, cathode_crest_dip, "cathode_crest_dip")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardTest, beacon_glow, "beacon_glow")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardTest, beacon_span, "beacon_span")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardTest, mirror_neighbor, "mirror_neighbor")->Unit(benchmark::kMillisecond)->UseRealTime();

// One forced capture of chip A read out on one channel.
void BM_AtwdCapture(benchmark::State &state)
{
    powerOn(1);
    short samples[128];
    for (auto _ : state) {
        hal_FPGA_TEST_trigger_forced(kChipA);
        benchmark::DoNotOptimize(readChipA(samples));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AtwdCapture)->Unit(benchmark::kMicrosecond);

// One readout_done poll: with nothing armed (argument 0) and with a
// discriminator trigger armed that never fires, the PMT at 1200 V (1).
void BM_ReadoutDonePoll(benchmark::State &state)
{
    powerOn(1);
    if (state.range(0) == 1) {
        halPowerUpBase();
        halEnableBaseHV();
        halWriteActiveBaseDAC(2400);
        armNeverFiring();
    }
    for (auto _ : state) benchmark::DoNotOptimize(hal_FPGA_TEST_readout_done(kChipA));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadoutDonePoll)->Arg(0)->Arg(1);

// A capture on a PMT dark pulse at 1200 V, completion polled as the
// peak-to-valley test does; polls per capture reported.
void BM_DarkPulseCapture(benchmark::State &state)
{
    powerOn(1);
    halPowerUpBase();
    halEnableBaseHV();
    halWriteActiveBaseDAC(2400);
    halUSleep(5'000'000);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 500);
    short samples[128];
    double polls = 0.0;
    for (auto _ : state) {
        hal_FPGA_TEST_trigger_disc(kChipA);
        while (!hal_FPGA_TEST_readout_done(kChipA)) ++polls;
        benchmark::DoNotOptimize(readChipA(samples));
    }
    state.counters["polls_per_capture"] = polls / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DarkPulseCapture)->Unit(benchmark::kMicrosecond);

// A readout waiting for a capture that never comes: 50 ms of board time.
void BM_ReadoutTimeout(benchmark::State &state)
{
    powerOn(1);
    armNeverFiring();
    short samples[128];
    for (auto _ : state) benchmark::DoNotOptimize(readChipA(samples));
}
BENCHMARK(BM_ReadoutTimeout)->Unit(benchmark::kMicrosecond);

// Suites timed test by test, and the tests counted as capture-bound: the
// pedestal family and the sampling-speed test.
constexpr int kRatioSuites = 7;
bool captureBound(const std::string &test)
{
    const std::vector<std::string> &pedestal = simsuite::pedestalTests();
    return test == "wave_tick_kick" || std::find(pedestal.begin(), pedestal.end(), test) != pedestal.end();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Board seconds over wall seconds, each test's and the sums', over
// kRatioSuites suites on fresh boards (seeds 1, 2, ...).
void printRatios()
{
    const std::vector<std::string> tests = simsuite::boardTests();
    std::vector<std::vector<double>> board(tests.size()), wall(tests.size());
    std::vector<double> captureRatio, suiteRatio;
    for (int s = 0; s < kRatioSuites; s++) {
        powerOn(static_cast<uint64_t>(s) + 1);
        double sums[2][2] = {};  // [capture-bound, all][board, wall]
        for (size_t t = 0; t < tests.size(); t++) {
            double b0 = halsim::boardTimeSeconds();
            auto w0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(simsuite::runTest(tests[t]).passed);
            double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            double b = halsim::boardTimeSeconds() - b0;
            board[t].push_back(b);
            wall[t].push_back(w);
            for (int k = captureBound(tests[t]) ? 0 : 1; k < 2; k++) sums[k][0] += b, sums[k][1] += w;
        }
        captureRatio.push_back(sums[0][0] / sums[0][1]);
        suiteRatio.push_back(sums[1][0] / sums[1][1]);
    }
    printf("board time against wall time, medians of %d suites on fresh boards\n", kRatioSuites);
    printf("%-24s %10s %10s %10s\n", "test", "board s", "wall ms", "ratio");
    double lowest = 0;
    std::string lowestTest;
    for (size_t t = 0; t < tests.size(); t++) {
        std::vector<double> ratio;
        for (int s = 0; s < kRatioSuites; s++) ratio.push_back(board[t][s] / wall[t][s]);
        double r = median(ratio);
        if (median(board[t]) == 0) {
            printf("%-24s %10s\n", tests[t].c_str(), "skipped (it needs set-up beyond the board)");
            continue;
        }
        printf("%-24s %10.3f %10.3f %9.0fx%s\n", tests[t].c_str(), median(board[t]), 1e3 * median(wall[t]), r,
               captureBound(tests[t]) ? "  capture-bound" : "");
        if (captureBound(tests[t]) && (lowestTest.empty() || r < lowest)) lowest = r, lowestTest = tests[t];
    }
    printf("capture-bound tests: %.0fx together, the lowest %.0fx (%s)\n", median(captureRatio), lowest,
           lowestTest.c_str());
    printf("the suite: %.0fx\n\n", median(suiteRatio));
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    printRatios();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
