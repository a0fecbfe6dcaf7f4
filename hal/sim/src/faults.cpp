#include "faults.h"

#include "board.h"
#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {

struct FaultDefinition {
    FaultProfile profile;
    void (*apply)(Board &);
};

// Data line 9 of chip A's readout bus shorted to the supply: every sample
// of chip A reads with 512 added when below 512.
void bit9StuckHigh(Board &b)
{
    b.atwd().stickBits(0, 1u << 9, 0);
}

// A degraded input stage on chip A channel 0 adds 4 counts rms of white
// noise per sample.
void noisyChannel(Board &b)
{
    b.atwd().addNoise(0, 0, 4.0);
}

// Chip A channel 0's input amplifier is dead: every conversion reads 0.
void deadChannel(Board &b)
{
    b.atwd().killChannel(0, 0);
}

// The pedestal DAC's load line is open: it keeps the nominal level the
// boot loader left and ignores every write.
void pedestalStuck(Board &b)
{
    b.dacs().breakLoad(KEB_HAL_DAC_PMT_FE_PEDESTAL);
}

// The pedestal DAC has a 2.5 V reference fitted instead of 5 V: it moves
// the front end with half the gain, around half the level.
void pedestalHalfReference(Board &b)
{
    b.dacs().scaleReference(KEB_HAL_DAC_PMT_FE_PEDESTAL, 0.5);
}

// The SPE comparator's output is stuck low: it never counts, never fires.
void speDiscDead(Board &b)
{
    b.spe().kill();
}

// 60 Hz mains pickup of 1.2 mV at the front-end input (6 counts on ATWD
// channel 0), from a broken ground.
void frontEndHum(Board &b)
{
    b.frontEnd().addHum(1.2e-3, 60.0);
}

const std::vector<FaultDefinition> &definitions()
{
    static const std::vector<FaultDefinition> defs = {
        {{"atwd_a_bit9_stuck_high", "ATWD chip A data line 9 stuck high: samples below 512 read 512 too high"},
         bit9StuckHigh},
        {{"atwd_a_ch0_noisy", "ATWD chip A channel 0 input stage adds 4 counts rms of white noise"}, noisyChannel},
        {{"atwd_a_ch0_dead", "ATWD chip A channel 0 dead: every sample reads 0"}, deadChannel},
        {{"pedestal_dac_stuck", "front-end pedestal DAC ignores writes: the baseline stays at the power-on level"},
         pedestalStuck},
        {{"pedestal_dac_half_reference",
          "front-end pedestal DAC with a 2.5 V reference: half the level and half the gain"},
         pedestalHalfReference},
        {{"spe_disc_dead", "SPE discriminator output stuck low: it never counts and never triggers"}, speDiscDead},
        {{"front_end_hum", "60 Hz pickup of 1.2 mV on the front-end input: the baseline wanders by 6 counts"},
         frontEndHum},
    };
    return defs;
}

}  // namespace

const std::vector<FaultProfile> &faultCatalogue()
{
    static const std::vector<FaultProfile> catalogue = [] {
        std::vector<FaultProfile> c;
        for (const auto &d : definitions()) c.push_back(d.profile);
        return c;
    }();
    return catalogue;
}

const FaultProfile *findFault(const std::string &name)
{
    for (const auto &p : faultCatalogue())
        if (p.name == name) return &p;
    return nullptr;
}

bool applyFault(const std::string &name, Board &board)
{
    for (const auto &d : definitions()) {
        if (d.profile.name == name) {
            d.apply(board);
            return true;
        }
    }
    return false;
}

}  // namespace halsim
