// The discriminator scan test through its descriptor, against the recording
// fake HAL: the sweep's steps, the noise peak, falling edge and plateau of
// the rate curve, the verdict's limits, and the sweep cut to the DAC's range.
#include "disc_test_support.h"
#include "gate_probe_defs.h"
#include "hal_fake/hal_fake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace disctest;

constexpr uint32_t kUntouched = 0xC0FFEEu;
constexpr size_t kSteps = 1024;
const char *const kScalars[] = {"gate_probe_edge_pos",       "gate_probe_begin_flat_range",
                                "gate_probe_end_flat_range", "gate_probe_flat_range_rate",
                                "gate_probe_noise_band",     "gate_probe_noise_uvolt"};

// A rate curve of the default SPE sweep (DAC 385 to 577): quiet below the
// pedestal's zero, the noise peaking at 481 (index 96), the pulser's 780
// per 10 ms from 484 to 560, its falling edge at 561 (index 176), quiet above.
int64_t healthyCurve(int64_t d)
{
    if (d < 479 || d > 561) return 0;
    if (d <= 483) return d == 481 ? 3500 : d == 483 ? 900 : 2000;
    return d == 561 ? 600 : 780;
}

class GateProbe : public ModuleTest {
protected:
    GateProbe() : ModuleTest(gate_probe_descriptor) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        attachArray(gate_probe_descriptor, "disc_sum_waveform", curve);
        for (const char *name : kScalars) set(name, kUntouched);
    }

    // Runs the default SPE sweep over a curve given by index from its first
    // step (DAC 385).
    BOOLEAN runIndexed(std::function<int64_t(int64_t index)> shape)
    {
        countCurve(kSpe, [shape](int64_t d) { return shape(d - 385); });
        return run();
    }

    std::vector<uint32_t> curve = std::vector<uint32_t>(kSteps, kUntouched);
};

TEST_F(GateProbe, DescriptorAndTable)
{
    expectDescriptor(gate_probe_descriptor, "gate_probe", "Discriminator Scan Test", 0u,
                     {
                         {"gate_probe_window_uvolts", "input", "unsignedInt", "", "0", "5000", "1"},
                         {"disc_spe_or_mpe", "input", "unsignedInt", "1", "0", "0", "1"},
                         {"pulser_amplitude_uvolt", "input", "unsignedInt", "5000000", "0", "5000", "1"},
                         {"pulser_rate_hz", "input", "unsignedInt", "80000", "600", "78000", "1"},
                         {"wave_floor_dac", "input", "unsignedInt", "4095", "0", "1925", "1"},
                         {"loop_count", "input", "unsignedInt", "1000000", "0", "1", "1"},
                         {"gate_probe_edge_pos", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"gate_probe_begin_flat_range", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"gate_probe_end_flat_range", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"gate_probe_flat_range_rate", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"gate_probe_noise_band", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"gate_probe_noise_uvolt", "output", "unsignedInt", nullptr, nullptr, nullptr, "1"},
                         {"disc_sum_waveform", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "1024"},
                     });
    EXPECT_EQ(gate_probeInit(&gate_probe_descriptor), 1);
}

// The sweep's steps from the defaults: pulser DAC 30 (5000 uV x 30 / 5000),
// pedestal, the pulser at 78 kHz with the 10 ms period, then SPE DAC 385
// (481 - 96) to 577 (481 + 96), 193 steps of 20 ms each read, and the
// pulser stopped. The MPE sweep: DAC 8, 472 to 490 (window 9), its counter.
TEST_F(GateProbe, SweepStepsFromTheDefaults)
{
    struct Case {
        uint32_t mpe;
        Disc disc;
        int64_t first, last;
    } cases[] = {{0, kSpe, 385, 577}, {1, kMpe, 472, 490}};
    for (const Case &c : cases) {
        halfake::reset();
        set("disc_spe_or_mpe", c.mpe);
        run();
        std::vector<std::string> want = {dacLoad(11, 30), dacLoad(7, 1925), "hal_FPGA_TEST_set_pulser_rate(0)",
                                         "hal_FPGA_TEST_set_scalar_period(0)", "hal_FPGA_TEST_enable_pulser()"};
        for (int64_t d = c.first; d <= c.last; d++)
            want.insert(want.end(), {dacLoad(c.disc.dac, d), "halUSleep(20000)", std::string(c.disc.rate) + "()"});
        want.push_back("hal_FPGA_TEST_disable_pulser()");
        EXPECT_EQ(halfake::trace(), want) << c.mpe;
    }
}

// Noise peak at 481, edge at 561 (entry 600 > 390), plateau 484 to 560 at
// 780, the edge one step wide (51 uV), 80 steps from peak to edge
// (4137 uV); entries past the sweep read 0.
TEST_F(GateProbe, HealthyCurve)
{
    countCurve(kSpe, healthyCurve);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(out("gate_probe_noise_band"), 481u);
    EXPECT_EQ(out("gate_probe_begin_flat_range"), 484u);
    EXPECT_EQ(out("gate_probe_end_flat_range"), 560u);
    EXPECT_EQ(out("gate_probe_flat_range_rate"), 780u);
    EXPECT_EQ(out("gate_probe_edge_pos"), 4137u);
    EXPECT_EQ(out("gate_probe_noise_uvolt"), 51u);
    EXPECT_EQ(curve[96], 3500u);
    EXPECT_EQ(curve[192], 0u);
    EXPECT_EQ(std::vector<uint32_t>(curve.begin() + 193, curve.end()), std::vector<uint32_t>(kSteps - 193, 0));
}

// The band is 740 to 819: 740 is in (780 x 0.95 truncated in extended
// precision; 741 in plain double), 739 and 820 are out.
TEST_F(GateProbe, BandEdges)
{
    struct Case {
        int64_t level;
        uint32_t begin, end;
    } cases[] = {{740, 100, 102}, {819, 100, 102}, {739, 0, 0}, {820, 0, 0}};
    for (const Case &c : cases) {
        halfake::reset();
        runIndexed([&](int64_t i) { return i == 96 ? 3000 : i >= 100 && i <= 102 ? c.level : 0; });
        EXPECT_EQ(out("gate_probe_begin_flat_range"), c.begin ? 385 + c.begin : 0) << c.level;
        EXPECT_EQ(out("gate_probe_end_flat_range"), c.end ? 385 + c.end : 0) << c.level;
    }
}

// A plateau of three steps passes; two fail. With no run in the band the
// plateau reads 0 to 0 (one step) and its rate 0, not an average read
// outside the curve.
TEST_F(GateProbe, PlateauOfThreeStepsPassesTwoFail)
{
    struct Case {
        int64_t from, to;
        BOOLEAN passed;
        uint32_t begin, end, rate;
    } cases[] = {{100, 102, 1, 485, 487, 780},
                 {100, 101, 0, 485, 486, 780},
                 {100, 100, 0, 485, 485, 780},
                 {100, 99, 0, 0, 0, 0}};
    for (const Case &c : cases) {
        halfake::reset();
        const BOOLEAN passed = runIndexed([&](int64_t i) {
            return i == 96 ? 3000 : i >= c.from && i <= c.to ? 780 : 0;
        });
        EXPECT_EQ(passed, c.passed) << c.to;
        EXPECT_EQ(out("gate_probe_begin_flat_range"), c.begin) << c.to;
        EXPECT_EQ(out("gate_probe_end_flat_range"), c.end) << c.to;
        EXPECT_EQ(out("gate_probe_flat_range_rate"), c.rate) << c.to;
    }
}

// Of two runs of equal length the later (higher threshold) is reported; a
// longer earlier run wins over a shorter later one. The rate averages the
// run's entries (remainder dropped).
TEST_F(GateProbe, LaterOfEqualRunsWins)
{
    runIndexed([](int64_t i) {
        if (i == 96) return int64_t{3000};
        if (i >= 100 && i <= 103) return int64_t{760};
        if (i >= 110 && i <= 113) return i == 113 ? int64_t{801} : int64_t{800};
        return int64_t{0};
    });
    EXPECT_EQ(out("gate_probe_begin_flat_range"), 385u + 110);
    EXPECT_EQ(out("gate_probe_end_flat_range"), 385u + 113);
    EXPECT_EQ(out("gate_probe_flat_range_rate"), 800u);  // 3201 / 4

    halfake::reset();
    runIndexed([](int64_t i) { return i == 96 ? 3000 : (i >= 100 && i <= 104) || (i >= 110 && i <= 113) ? 780 : 0; });
    EXPECT_EQ(out("gate_probe_begin_flat_range"), 385u + 100);
    EXPECT_EQ(out("gate_probe_end_flat_range"), 385u + 104);
}

// The search for runs starts at the noise peak: a run below it is not seen.
TEST_F(GateProbe, RunsBelowTheNoisePeakAreNotSeen)
{
    runIndexed([](int64_t i) { return i >= 10 && i <= 20 ? 780 : i == 96 ? 3000 : i >= 100 && i <= 102 ? 780 : 0; });
    EXPECT_EQ(out("gate_probe_begin_flat_range"), 385u + 100);
}

// The edge's width: from the edge down past entries at or below 740. Three
// steps (155 uV) pass, four (206 uV) fail; an MPE step is 508 uV, so the
// MPE edge must be one step sharp.
TEST_F(GateProbe, EdgeWidthBelowTwoHundredMicrovolts)
{
    struct Case {
        int64_t lowSteps;
        uint32_t uvolt;
        BOOLEAN passed;
    } cases[] = {{2, 155, 1}, {3, 206, 0}};
    for (const Case &c : cases) {
        halfake::reset();
        const BOOLEAN passed = runIndexed([&](int64_t i) {
            if (i == 96) return int64_t{3000};
            if (i >= 100 && i <= 150) return int64_t{780};
            return i > 150 && i <= 151 + c.lowSteps ? int64_t{700} : int64_t{0};
        });
        EXPECT_EQ(out("gate_probe_noise_uvolt"), c.uvolt) << c.lowSteps;
        EXPECT_EQ(passed, c.passed) << c.lowSteps;
    }

    halfake::reset();
    set("disc_spe_or_mpe", 1);
    countCurve(kMpe, [](int64_t d) { return d == 481 ? 3000 : d >= 482 && d <= 488 ? 780 : d == 489 ? 700 : 0; });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out("gate_probe_noise_uvolt"), 508u);
}

// With no entry above 390 the edge is index 0: the edge position is the
// (negative) distance back to the noise peak, stored as its 32-bit two's
// complement, and the edge has no width.
TEST_F(GateProbe, NoEdge)
{
    runIndexed([](int64_t i) { return i == 96 ? 300 : 0; });
    EXPECT_EQ(out("gate_probe_noise_uvolt"), 0u);
    EXPECT_EQ(out("gate_probe_edge_pos"), static_cast<uint32_t>(-4964));
    EXPECT_EQ(out("gate_probe_noise_band"), 481u);
}

// loop_count 2 reports the truncated average of the two sweeps; the
// pulser's rate input changes nothing.
TEST_F(GateProbe, SweepsAverageAndRateInputIsIgnored)
{
    int reads = 0;
    countCurve(kSpe, [&reads](int64_t d) { return healthyCurve(d) + (reads++ < 193 ? 0 : 1); });
    set("loop_count", 2);
    set("pulser_rate_hz", 600);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(curve[96], 3500u);  // (3500 + 3501) / 2
    EXPECT_EQ(halfake::countOf("halWriteDAC"), 2u + 2 * 193);
    EXPECT_EQ(halfake::callsTo("hal_FPGA_TEST_set_pulser_rate"),
              (std::vector<halfake::Call>{{"hal_FPGA_TEST_set_pulser_rate", {0}}}));
}

// The sweep is cut to the threshold DAC's range: a window wider than the
// pedestal's zero starts at 0, never at a negative count, and one reaching
// past 1023 stops there, so the curve never takes more than 1024 steps. A
// run still in the band at the last index is not a plateau.
TEST_F(GateProbe, SweepIsCutToTheDacRange)
{
    set("gate_probe_window_uvolts", 30000);  // 579 DAC counts each side of 481
    countCurve(kSpe, [](int64_t d) { return d == 481 ? 3000 : (d >= 600 && d <= 602) || d >= 1000 ? 780 : 0; });
    EXPECT_EQ(run(), 1);
    std::vector<int64_t> loads;
    for (const halfake::Call &c : halfake::callsTo("halWriteDAC"))
        if (c.args[0] == 9) loads.push_back(c.args[1]);
    ASSERT_EQ(loads.size(), kSteps);
    EXPECT_EQ(loads.front(), 0);
    EXPECT_EQ(loads.back(), 1023);
    EXPECT_EQ(out("gate_probe_noise_band"), 481u);
    EXPECT_EQ(out("gate_probe_begin_flat_range"), 600u);
    EXPECT_EQ(out("gate_probe_end_flat_range"), 602u);

    halfake::reset();
    set("gate_probe_window_uvolts", 5000);
    set("wave_floor_dac", 0);  // zero at DAC 0: 0 to 96
    run();
    loads.clear();
    for (const halfake::Call &c : halfake::callsTo("halWriteDAC"))
        if (c.args[0] == 9) loads.push_back(c.args[1]);
    ASSERT_EQ(loads.size(), 97u);
    EXPECT_EQ(loads.front(), 0);
}

// loop_count 0 would divide by zero: refused before the board is touched,
// every output 0, the reason in the error holder.
TEST_F(GateProbe, ZeroLoopCountIsRefused)
{
    expectZeroLoopCountRefused(gate_probe_descriptor, "gate_probe: loop_count must be at least 1",
                               {"gate_probe_edge_pos", "gate_probe_begin_flat_range", "gate_probe_end_flat_range",
                                "gate_probe_flat_range_rate", "gate_probe_noise_band", "gate_probe_noise_uvolt"},
                               curve);
}

}  // namespace
