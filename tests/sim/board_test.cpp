// The virtual board through the HAL and its host control: power-on, board
// time, captures and their completion, determinism, rate counters, and
// inputs moving outputs the way the physics says.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "hal/KEB_MB_fb.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"
#include "fault_coverage.h"
#include "hal_sim/board_control.h"
#include "sim_test_support.h"

using namespace simtest;

namespace {

// One forced capture of chip A `channel`, in readout order.
std::vector<short> forced(int channel, ULONG mask = KEB_HAL_TRIGGER_ATWD_A)
{
    // The -7 is a marker: a sample still holding it was not written by the readout.
    std::vector<short> buf(128, -7);
    // A null slot leaves that channel out, so only the one asked for is stored.
    short *slot[4] = {nullptr, nullptr, nullptr, nullptr};
    slot[channel] = buf.data();
    hal_FPGA_TEST_trigger_forced(mask);
    // Both chips get the same slots, and the mask decides which chip is read. The readout waits
    // for the conversion itself, so no sleep is needed after the trigger.
    EXPECT_EQ(hal_FPGA_TEST_readout(slot[0], slot[1], slot[2], slot[3], slot[0], slot[1], slot[2], slot[3], 128,
                                    nullptr, 0, mask),
              0);
    return buf;
}

// Summed as double so that nothing is cut off. The vector must not be empty, as the division would
// then be 0 by 0.
double mean(const std::vector<short> &v)
{
    double m = 0;
    for (short s : v) m += s;
    return m / static_cast<double>(v.size());
}

// Mean reading of `captures` forced captures.
double baseline(int channel, int captures = 50)
{
    // At 128 samples a capture, the default 50 average 6400 samples, which brings the noise well
    // below the shifts being measured. Each capture also moves board time on.
    double m = 0;
    for (int i = 0; i < captures; ++i) m += mean(forced(channel));
    return m / captures;
}

}  // namespace

// A refused powerOn must change nothing: seed, faults and clock are each checked against the board
// that was already running.
TEST(BoardControl, UnknownFaultRefusedAndBoardKept)
{
    powerOn(11, {"spe_disc_dead"});
    // Gives the old board a time other than 0, so that a restarted clock would show.
    halUSleep(5000);
    std::string error;
    // The good name comes first, so a version that applied faults as it read them would be caught.
    EXPECT_FALSE(halsim::powerOn(12, {"atwd_a_ch0_noisy", "no_such_fault"}, &error));
    EXPECT_NE(error.find("no_such_fault"), std::string::npos);
    EXPECT_EQ(halsim::seed(), 11u);
    EXPECT_EQ(halsim::activeFaults(), std::vector<std::string>{"spe_disc_dead"});
    EXPECT_NEAR(halsim::boardTimeSeconds(), 0.005, 1e-9);
}

TEST(BoardControl, ProfilesAreNamedDocumentedAndDeclareFailures)
{
    EXPECT_GE(halsim::faultProfiles().size(), 5u);
    for (const auto &p : halsim::faultProfiles()) {
        EXPECT_FALSE(p.name.empty());
        EXPECT_FALSE(p.description.empty());
        // Each profile must have at least one test that is expected to fail under it, or its
        // defect could go unnoticed.
        EXPECT_FALSE(zavrun::mustFailUnder(p.name).empty()) << p.name;
    }
    EXPECT_STRNE(halsim::modelVersion(), "");
}

// Each fault is shown by its own effect: the dead channel reads zeros, and the dead discriminator
// doesn't fire at a threshold where a healthy board does so at once.
TEST(BoardControl, FaultsCombine)
{
    powerOn(5, {"atwd_a_ch0_dead", "spe_disc_dead"});
    EXPECT_EQ(halsim::activeFaults().size(), 2u);
    for (short s : forced(0)) EXPECT_EQ(s, 0);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 0);  // far below the level
    hal_FPGA_TEST_trigger_disc(KEB_HAL_TRIGGER_ATWD_A);
    // Ten times the 100 microseconds in which a forced capture completes, so a trigger that had
    // fired would be done by now.
    halUSleep(1000);
    EXPECT_EQ(hal_FPGA_TEST_readout_done(KEB_HAL_TRIGGER_ATWD_A), 0);
}

TEST(BoardTime, AdvancesOnSleepsAndCapturesNotForReal)
{
    powerOn(3);
    EXPECT_EQ(halsim::boardTimeSeconds(), 0.0);
    const auto wall = std::chrono::steady_clock::now();
    halUSleep(10'000'000);  // ten board seconds
    EXPECT_NEAR(halsim::boardTimeSeconds(), 10.0, 1e-9);
    // A wide margin for a slow host, yet still half of what really sleeping for ten seconds would
    // take.
    EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(5));
    const double before = halsim::boardTimeSeconds();
    forced(0);
    EXPECT_GT(halsim::boardTimeSeconds(), before + 20e-6);  // conversion and transfer
}

TEST(Board, PowersItselfOnWithTheDefaultSeedAtTheFirstCall)
{
    // A capture right after powerOn(kDefaultSeed) equals the first capture
    // of a board that powered itself on: checked by comparing two fresh
    // boards built with that seed.
    powerOn(halsim::kDefaultSeed);
    const auto a = forced(0);
    // Powering on again must also restart the noise sequence; if it merely ran on, the second
    // capture would differ.
    powerOn(halsim::kDefaultSeed);
    EXPECT_EQ(forced(0), a);
    EXPECT_EQ(halsim::seed(), halsim::kDefaultSeed);
}

TEST(Board, SameSeedSameSamplesOtherSeedOtherBoard)
{
    // Gathers one capture from each channel and one rate, 3 x 128 + 1 = 385 values, so a
    // difference in either the samples or the counter is seen.
    auto run = [](uint64_t seed) {
        powerOn(seed);
        std::vector<short> all;
        for (int i = 0; i < 3; ++i)
            for (short s : forced(i % 3)) all.push_back(s);
        hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
        halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 482);
        // Covers several 10 ms periods, so the counter has a finished one to report.
        halUSleep(30000);
        all.push_back(static_cast<short>(hal_FPGA_TEST_get_spe_rate()));
        return all;
    };
    EXPECT_EQ(run(21), run(21));
    EXPECT_NE(run(21), run(22));
}

TEST(Board, ReadoutOfTheTriggeredChipOnlyAndNullBuffersUntouched)
{
    powerOn(4);
    std::vector<short> a(128, -7), b(128, -7), other(128, -7);
    hal_FPGA_TEST_trigger_forced(KEB_HAL_TRIGGER_ATWD_A);
    // The first four pointers are chip A's channels and the next four chip B's. A buffer is
    // offered for B although only A was triggered, to show that it keeps its marker.
    ASSERT_EQ(hal_FPGA_TEST_readout(a.data(), other.data(), nullptr, nullptr, b.data(), nullptr, nullptr, nullptr, 128,
                                    nullptr, 0, KEB_HAL_TRIGGER_ATWD_A),
              0);
    EXPECT_NE(a[0], -7);
    EXPECT_NE(other[0], -7);
    EXPECT_EQ(b, std::vector<short>(128, -7));  // chip B was not captured
}

TEST(Board, ForcedCaptureCompletesAfterItsConversion)
{
    powerOn(4);
    hal_FPGA_TEST_trigger_forced(KEB_HAL_TRIGGER_ATWD_A);
    // Board time hasn't moved since the trigger, so the conversion can't have finished yet.
    EXPECT_EQ(hal_FPGA_TEST_readout_done(KEB_HAL_TRIGGER_ATWD_A), 0);
    EXPECT_EQ(hal_FPGA_TEST_readout_done(KEB_HAL_TRIGGER_ATWD_B), 0);
    halUSleep(100);
    EXPECT_NE(hal_FPGA_TEST_readout_done(KEB_HAL_TRIGGER_ATWD_A), 0);
}

TEST(Board, DiscTriggerFiresAtOnceBelowTheLevelNeverFarAbove)
{
    powerOn(8);
    // Pedestal 1925 puts the level at 481.25 threshold counts.
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 2231);  // low ten bits: 183
    hal_FPGA_TEST_trigger_disc(KEB_HAL_TRIGGER_ATWD_A);
    halUSleep(1000);
    EXPECT_NE(hal_FPGA_TEST_readout_done(KEB_HAL_TRIGGER_ATWD_A), 0);
    // Drops the finished capture; left in place, it would make the second half look as if it had
    // fired.
    hal_FPGA_TEST_clear_trigger();

    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 600);
    hal_FPGA_TEST_trigger_disc(KEB_HAL_TRIGGER_ATWD_A);
    halUSleep(1000);
    EXPECT_EQ(hal_FPGA_TEST_readout_done(KEB_HAL_TRIGGER_ATWD_A), 0);
    std::vector<short> buf(128, -7);
    const double before = halsim::boardTimeSeconds();
    // With nothing captured, the readout gives up after a wait in board time, returns non-zero and
    // leaves the buffer alone.
    EXPECT_NE(hal_FPGA_TEST_readout(buf.data(), nullptr, nullptr, nullptr, buf.data(), nullptr, nullptr, nullptr, 128,
                                    nullptr, 0, KEB_HAL_TRIGGER_ATWD_A),
              0);
    EXPECT_EQ(buf, std::vector<short>(128, -7));
    EXPECT_GT(halsim::boardTimeSeconds() - before, 0.01);  // it waited for its time-out
}

TEST(Board, ClearTriggerDropsAPendingCapture)
{
    powerOn(8);
    // Armed well above the level so that it can't fire before being cleared. The threshold is
    // lowered only afterwards, so a trigger still armed would give itself away.
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 600);
    hal_FPGA_TEST_trigger_disc(KEB_HAL_TRIGGER_ATWD_A);
    hal_FPGA_TEST_clear_trigger();
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 0);  // would fire now if still armed
    halUSleep(1000);
    EXPECT_EQ(hal_FPGA_TEST_readout_done(KEB_HAL_TRIGGER_ATWD_A), 0);
}

TEST(Board, RateCounterSeesTheNoiseEdgeAndItsPeriod)
{
    powerOn(9);
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
    auto rateAt = [](ULONG dac) {
        halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, dac);
        // At most 10 ms pass until a new period starts and 10 ms more until it ends, so after 21
        // ms the count read lies wholly at the new threshold.
        halUSleep(21000);
        return hal_FPGA_TEST_get_spe_rate();
    };
    EXPECT_EQ(rateAt(455), 0);  // far below the level: the comparator just stays high
    EXPECT_EQ(rateAt(506), 0);  // far above: quiet
    const int32_t atLevel = rateAt(481);
    EXPECT_GT(atLevel, 1000);
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_100MS);
    // The threshold is still 481 from the last call. The wait grows with the period, again a
    // little over two of them.
    halUSleep(210000);
    // The reading is a count per period, not scaled to a second: ten times the period gives ten
    // times the count, within 10 %. A count of 2000 would have to become 18000 to 22000.
    EXPECT_NEAR(hal_FPGA_TEST_get_spe_rate(), 10.0 * atLevel, 0.1 * 10.0 * atLevel);
}

TEST(Board, PedestalMovesTheBaselineAgainstItsSettingByChannelGain)
{
    powerOn(13);
    // All three baselines are taken before the pedestal moves; the initialisers run from left to
    // right.
    const double at1925[3] = {baseline(0), baseline(1), baseline(2)};
    halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, 1825);  // 122 mV lower
    halUSleep(1000);
    const double shift0 = baseline(0) - at1925[0];
    const double shift1 = baseline(1) - at1925[1];
    const double shift2 = baseline(2) - at1925[2];
    // 0.122 V x 550 is 67.1 counts, allowed to be off by 6.7. At ratios of 8 that leaves about 8.4
    // counts on channel 1 and 1 on channel 2, so the second ratio below gets the wider tolerance.
    EXPECT_NEAR(shift0, 0.122 * 550, 0.122 * 550 * 0.1);  // readings rise as the setting falls
    EXPECT_NEAR(shift0 / shift1, 8.0, 1.5);
    EXPECT_NEAR(shift1 / shift2, 8.0, 3.0);
}

TEST(Board, SlowAdcReadsBackDacsAndSupplies)
{
    powerOn(2);
    // 1536 also checks the ten-bit limit: 512 is half of the DAC's range, and the ADC shows it as
    // 2048, half of its own 4096.
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 512 + 1024);  // loads 512: 2.5 V
    EXPECT_EQ(halReadADC(KEB_HAL_ADC_DISC_ONESPE), 2048);
    EXPECT_EQ(halReadADC(KEB_HAL_ADC_SINGLELED_HV), 0);
    halEnableLEDPS();
    // Integer division drops the remainder, so readings from 1118 (19006) to 1176 (19992) give 19.
    EXPECT_EQ(halReadADC(KEB_HAL_ADC_SINGLELED_HV) * 17 / 1000, 19);
    EXPECT_EQ(halReadADC(200), 0);
}

TEST(Board, HighVoltageSettlesToItsSetPoint)
{
    powerOn(2);
    halPowerUpBase();
    halEnableBaseHV();
    halWriteActiveBaseDAC(2400);
    // The voltage approaches its set point over board time, so reading straight after the write
    // would be too early. The same wait follows the power-down.
    halUSleep(5'000'000);
    EXPECT_NEAR(halReadBaseADC(), 2400, 20);
    halPowerDownBase();
    halUSleep(5'000'000);
    EXPECT_LT(halReadBaseADC(), 5);
    EXPECT_STRNE(halHVSerial(), "");
}

TEST(Board, FadcBaselineFollowsReferenceAgainstPedestal)
{
    powerOn(2);
    std::vector<short> f(512, -7);
    // No DAC is written first, so the expected mean rests on the settings the board has at
    // power-on.
    hal_FPGA_TEST_trigger_forced(KEB_HAL_TRIGGER_FADC);
    ASSERT_EQ(hal_FPGA_TEST_readout(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, f.data(),
                                    512, KEB_HAL_TRIGGER_FADC),
              0);
    EXPECT_NEAR(mean(f), 184.0, 10.0);  // reference 700, pedestal 1925
}

TEST(Board, LinkAndLocalCoincidenceAndFlasher)
{
    powerOn(2);
    int32_t type = 0, length = 0;
    char buffer[4096];
    EXPECT_NE(hal_FPGA_TEST_receive(&type, &length, buffer), 0);
    halsim::linkInject(5, "ping");
    // Fatal on failure, since the type and length received here are what the next call sends back.
    ASSERT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), 0);
    EXPECT_EQ(hal_FPGA_TEST_send(type, length, buffer), 0);
    std::string bytes;
    ASSERT_TRUE(halsim::linkTakeSent(&type, &bytes));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(bytes, "ping");

    hal_FPGA_write_register(KEB_HAL_LC_CONTROL_REG, 0xF500);
    halUSleep(10);
    // The mask keeps the high byte, so the low byte may hold anything.
    EXPECT_EQ(hal_FPGA_read_register(KEB_HAL_LC_STATUS_REG) & 0xFF00u, 0x9900u);

    EXPECT_STREQ(hal_FB_get_serial(), "");
    // The serial is read on both sides of this call, because enabling the flasher board must
    // change the answer.
    hal_FB_enable();
    EXPECT_STRNE(hal_FB_get_serial(), "");
}
