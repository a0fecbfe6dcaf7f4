// The fault universe: its listing, the language that names its members
// (round trips, refusals with their messages), and members doing through
// the HAL what they say, alone and combined.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "board.h"
#include "faults.h"
#include "faults/universe.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"
#include "hal_sim/board_control.h"
#include "sim_test_support.h"

using namespace simtest;

namespace {

constexpr uint64_t kSeed = 21;

// One forced capture of every channel of both chips and the FADC:
// channels [chip * 4 + channel], then the FADC as the ninth.
std::vector<std::vector<short>> forcedCapture()
{
    std::vector<std::vector<short>> c(9, std::vector<short>(128, -7));
    c[8].assign(512, -7);
    const ULONG mask = KEB_HAL_TRIGGER_ATWD_A | KEB_HAL_TRIGGER_ATWD_B | KEB_HAL_TRIGGER_FADC;
    hal_FPGA_TEST_trigger_forced(mask);
    EXPECT_EQ(hal_FPGA_TEST_readout(c[0].data(), c[1].data(), c[2].data(), c[3].data(), c[4].data(), c[5].data(),
                                    c[6].data(), c[7].data(), 128, c[8].data(), 512, mask),
              0);
    return c;
}

double mean(const std::vector<short> &v)
{
    double m = 0;
    for (short s : v) m += s;
    return m / static_cast<double>(v.size());
}

// The SPE threshold DAC's voltage as the slow-control ADC reads it back
// after `count` was written.
USHORT speThresholdReadback(ULONG count)
{
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, count);
    return halReadADC(KEB_HAL_ADC_DISC_ONESPE);
}

// The SPE rate counter's reading of the period after the next 10 ms.
int32_t speRateAfter10ms()
{
    halUSleep(10'000);
    return hal_FPGA_TEST_get_spe_rate();
}

// A discriminator-armed capture of chip A with the SPE threshold at
// `count`: the readout's status (0 when it came, non-zero on time-out).
int32_t discCaptureAbove(ULONG count)
{
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, count);
    std::vector<short> buf(128);
    hal_FPGA_TEST_trigger_disc(KEB_HAL_TRIGGER_ATWD_A);
    return hal_FPGA_TEST_readout(buf.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 128,
                                 nullptr, 0, KEB_HAL_TRIGGER_ATWD_A);
}

}  // namespace

TEST(Universe, ListsAtLeast300UniqueMembersEachDescribed)
{
    const auto &u = halsim::faultUniverse();
    EXPECT_GE(u.size(), 300u);
    std::set<std::string> names;
    for (const auto &f : u) {
        EXPECT_TRUE(names.insert(f.name).second) << "listed twice: " << f.name;
        EXPECT_FALSE(f.description.empty()) << f.name;
        // A member takes a parameter exactly when it is listed with one.
        EXPECT_EQ(f.name.find('=') != std::string::npos, !f.parameters.empty()) << f.name;
    }
}

// Every listed name powers a board on as it is, reads back as the member
// it was listed for, with the value listed.
TEST(Universe, EveryListedNamePowersOnAndRoundTrips)
{
    for (const auto &m : halsim::universeMembers()) {
        const std::string name = m.listedName();
        std::string error;
        ASSERT_TRUE(halsim::powerOn(kSeed, {name}, &error)) << name << ": " << error;
        EXPECT_EQ(halsim::activeFaults(), std::vector<std::string>{name});
        halsim::ResolvedFault f;
        ASSERT_TRUE(halsim::readFault(name, &f, &error)) << error;
        EXPECT_EQ(f.member, &m) << name;
        if (m.parameter) {
            EXPECT_EQ(f.value, std::stod(m.parameter->listed)) << name;
        }
    }
}

// Each hand-written profile is the member it names, and the listing says so.
TEST(Universe, EveryProfileIsAMemberAndListedAsOne)
{
    size_t listed = 0;
    for (const auto &f : halsim::faultUniverse()) listed += !f.profile.empty();
    EXPECT_EQ(listed, halsim::faultProfiles().size());
    for (const auto &p : halsim::faultProfiles()) {
        const char *member = halsim::profileMember(p.name);
        ASSERT_NE(member, nullptr) << p.name;
        bool found = false;
        for (const auto &f : halsim::faultUniverse())
            if (f.name == member) found = f.profile == p.name;
        EXPECT_TRUE(found) << p.name << " as " << member;
    }
}

TEST(Universe, OtherValuesInRangeAccepted)
{
    for (const char *name : {"atwd.b.ch0.gain=0.5", "atwd.a.ch1.offset=-40", "atwd.a.ch1.offset=40", "fadc.gain=4",
                             "fadc.offset=0", "pmt.gain=0", "clock.1x=100", "hv.reference=0.1", "lc.up_high.slow=0.5"})
        EXPECT_TRUE(halsim::checkFault(name, nullptr)) << name;
}

TEST(Universe, BadNamesAndParametersRefusedWithTheirMessages)
{
    const struct {
        std::vector<std::string> faults;
        const char *message;
    } cases[] = {
        {{"no_such_fault"},
         "unknown fault \"no_such_fault\": neither a fault profile nor a member of the fault universe"},
        {{"atwd.c.ch0.dead"},
         "unknown fault \"atwd.c.ch0.dead\": neither a fault profile nor a member of the fault universe"},
        {{"dac.16.open"}, "unknown fault \"dac.16.open\": neither a fault profile nor a member of the fault universe"},
        {{"dac.8.bit10.stuck0"},
         "unknown fault \"dac.8.bit10.stuck0\": neither a fault profile nor a member of the fault universe"},
        {{""}, "unknown fault \"\": neither a fault profile nor a member of the fault universe"},
        {{"fadc.gain=abc"}, "fault \"fadc.gain=abc\": gain must be a number from 0 to 4"},
        {{"fadc.gain=5"}, "fault \"fadc.gain=5\": gain must be a number from 0 to 4"},
        {{"fadc.gain=-0.5"}, "fault \"fadc.gain=-0.5\": gain must be a number from 0 to 4"},
        {{"fadc.gain="}, "fault \"fadc.gain=\": gain must be a number from 0 to 4"},
        {{"fadc.gain=0.5x"}, "fault \"fadc.gain=0.5x\": gain must be a number from 0 to 4"},
        {{"fadc.gain=1e-1"}, "fault \"fadc.gain=1e-1\": gain must be a number from 0 to 4"},
        {{"fadc.gain=.5"}, "fault \"fadc.gain=.5\": gain must be a number from 0 to 4"},
        {{"fadc.gain= 0.5"}, "fault \"fadc.gain= 0.5\": gain must be a number from 0 to 4"},
        {{"fadc.offset=+2000"}, "fault \"fadc.offset=+2000\": offset must be a number from -1023 to 1023"},
        {{"pulser.rate=0"}, "fault \"pulser.rate=0\": rate must be a number from 0.01 to 4"},
        {{"fadc.gain"}, "fault \"fadc.gain\": fadc.gain needs its gain, e.g. fadc.gain=0.5"},
        {{"atwd.b.ch2.dead=1"}, "fault \"atwd.b.ch2.dead=1\": atwd.b.ch2.dead takes no parameter"},
        {{"hv_readback_low", "hv.readback=0.9"},
         "fault \"hv.readback=0.9\": the same defect as \"hv_readback_low\" before it"},
        {{"fadc.gain=0.5", "fadc.noise=4", "fadc.gain=0.7"},
         "fault \"fadc.gain=0.7\": the same defect as \"fadc.gain=0.5\" before it"},
    };
    powerOn(kSeed, {"disc.spe.dead"});
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(halsim::powerOn(kSeed + 1, c.faults, &error)) << c.message;
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(halsim::seed(), kSeed);
        EXPECT_EQ(halsim::activeFaults(), std::vector<std::string>{"disc.spe.dead"});
    }
}

// Members do what they say, seen through the HAL against a healthy board
// of the same seed with the same calls.
TEST(Universe, AtwdChannelDeadReadsZeroOnItsChannelOnly)
{
    powerOn(kSeed, {"atwd.b.ch2.dead"});
    const auto c = forcedCapture();
    EXPECT_EQ(c[6], std::vector<short>(128, 0));
    EXPECT_GT(mean(c[5]), 100.0);
    EXPECT_GT(mean(c[2]), 100.0);
}

TEST(Universe, FadcOffsetRaisesTheBaselineByItsCounts)
{
    powerOn(kSeed);
    const double healthy = mean(forcedCapture()[8]);
    powerOn(kSeed, {"fadc.offset=+60"});
    EXPECT_NEAR(mean(forcedCapture()[8]) - healthy, 60.0, 0.1);
    powerOn(kSeed, {"fadc.gain=0.5"});
    EXPECT_NEAR(mean(forcedCapture()[8]), 0.5 * healthy, 0.5);
}

TEST(Universe, AtwdGainAndOffsetMoveTheirChannel)
{
    powerOn(kSeed);
    const double healthy = mean(forcedCapture()[4]);
    powerOn(kSeed, {"atwd.b.ch0.offset=+60"});
    EXPECT_NEAR(mean(forcedCapture()[4]) - healthy, 60.0, 0.1);
    // A lower pedestal raises the level: by 30 % less with the gain at 0.7.
    auto rise = [] {
        const double at = mean(forcedCapture()[4]);
        halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, 1825);
        halUSleep(100);
        return mean(forcedCapture()[4]) - at;
    };
    powerOn(kSeed);
    const double healthyRise = rise();
    powerOn(kSeed, {"atwd.b.ch0.gain=0.7"});
    EXPECT_NEAR(rise() / healthyRise, 0.7, 0.03);
}

// A stuck data bit changes what the DAC holds: the threshold's read-back
// shows the count with the bit forced.
TEST(Universe, DacBitStuckChangesTheHeldCount)
{
    powerOn(kSeed);
    const USHORT at8 = speThresholdReadback(8);
    const USHORT at511 = speThresholdReadback(511);
    EXPECT_EQ(speThresholdReadback(0), 0);
    powerOn(kSeed, {"dac.9.bit3.stuck1"});
    EXPECT_EQ(speThresholdReadback(0), at8);
    powerOn(kSeed, {"dac.9.bit9.stuck0"});
    EXPECT_EQ(speThresholdReadback(1023), at511);
}

TEST(Universe, StuckDiscriminatorAndCounter)
{
    powerOn(kSeed);
    const int32_t healthy = speRateAfter10ms();
    EXPECT_NE(discCaptureAbove(1023), 0);             // nothing reaches that threshold
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 483);  // on the noise edge: counts every period
    speRateAfter10ms();
    const int32_t counting = speRateAfter10ms();
    ASSERT_GT(counting, 100);

    // Stuck high: nothing to count, an armed trigger fires at once.
    powerOn(kSeed, {"disc.spe.stuck1"});
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 483);
    speRateAfter10ms();
    EXPECT_EQ(speRateAfter10ms(), 0);
    EXPECT_EQ(discCaptureAbove(1023), 0);
    EXPECT_LT(halsim::boardTimeSeconds(), 0.05);

    // Never cleared: each period adds to the last.
    powerOn(kSeed, {"counter.spe.stuck"});
    EXPECT_EQ(speRateAfter10ms(), healthy);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, 483);
    const int32_t first = speRateAfter10ms();
    const int32_t second = speRateAfter10ms();
    EXPECT_GT(second - first, 100);
}

TEST(Universe, LocalCoincidenceLineStuckAndLedSupplyOpen)
{
    powerOn(kSeed, {"lc.up_high.stuck1", "led.supply.open"});
    halUSleep(20);
    // Quiet lines read 2, a driven one 1: up-high (bits 8-9) reads driven.
    EXPECT_EQ(hal_FPGA_read_register(KEB_HAL_LC_STATUS_REG), 0xA900u);
    halEnableLEDPS();
    EXPECT_EQ(halReadADC(KEB_HAL_ADC_SINGLELED_HV), 0);
}

// A shared reference 8 % low: the base puts out 8 % less while its
// read-back shows the set point; the tube's gain follows the output.
TEST(Universe, HvReferenceLowHidesFromTheReadback)
{
    auto settled = [](const std::vector<std::string> &faults) {
        powerOn(kSeed, faults);
        halPowerUpBase();
        halEnableBaseHV();
        halWriteActiveBaseDAC(2400);
        halUSleep(10'000'000);
        const halsim::Board &b = halsim::theBoard();
        return std::pair{halReadBaseADC(), b.pmt().speVolts(b.base().volts(b.nowNs()))};
    };
    const auto [healthyReadback, healthySpe] = settled({});
    const auto [readback, spe] = settled({"hv.reference=0.92"});
    EXPECT_NEAR(readback, healthyReadback, 3);
    EXPECT_NEAR(spe / healthySpe, std::pow(0.92, 7), 0.01);
    const auto [halfReadback, halfSpe] = settled({"pmt.gain=0.5"});
    EXPECT_NEAR(halfReadback, healthyReadback, 3);
    EXPECT_NEAR(halfSpe / healthySpe, 0.5, 1e-9);
}

// Two members combine: each does what it does alone.
TEST(Universe, TwoMembersCombine)
{
    powerOn(kSeed);
    const double fadc = mean(forcedCapture()[8]);
    powerOn(kSeed, {"atwd.b.ch2.dead", "fadc.offset=+60"});
    const auto c = forcedCapture();
    EXPECT_EQ(c[6], std::vector<short>(128, 0));
    EXPECT_NEAR(mean(c[8]) - fadc, 60.0, 0.1);
}
