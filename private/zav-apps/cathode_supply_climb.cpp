/*
 * PMT high-voltage ramp test. The base is powered up and its set point
 * stepped from the lower voltage up to the upper one and back down, the
 * last step each way shortened to land on the end; after 10 s of settling
 * at every step the read-back is compared with the set point. Passes when
 * the worst difference is at most 10 counts (5 V). Reports the base's
 * identification text and the set point and read-back of the worst step.
 * The base is off when the test returns.
 */
#include "cathode_supply_climb_entry.h"
#include "waveKit.h"

#include <cstdio>
#include <cstdlib>

namespace {

/* Verdict: the worst |read-back - set point|, counts of 0.5 V. */
constexpr uint32_t kMaxErrorCounts = 10;
/* Settling before each read-back, microseconds. */
constexpr uint32_t kSettleUs = 10000000;
/* A reversed range is replaced by the full range, 0 to this, volts. */
constexpr uint32_t kFullRangeMaxVolt = 2047;

/* Counts of 0.5 V as millivolts. */
uint32_t countsToMvolt(uint32_t counts)
{
    return counts * 1000 / 2;
}

}  // namespace

BOOLEAN cathode_supply_climbInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* A step of 0 would never reach the upper end: refused before the board is
 * touched, the outputs left as they were. When no step shows any
 * difference the two millivolt outputs are not written. */
BOOLEAN cathode_supply_climbEntry(ZAV_DESCRIPTOR *, uint32_t hv_min_volt, uint32_t hv_max_volt, uint32_t hv_step_volt,
                                  char **hv_id, uint32_t *hv_worst_set_mvolt, uint32_t *hv_worst_read_mvolt)
{
    if (hv_step_volt == 0) return refuseCountBelow("cathode_supply_climb", "hv_step_volt", 1);

    halPowerDownBase();
    if (hv_min_volt > hv_max_volt) {
        hv_min_volt = 0;
        hv_max_volt = kFullRangeMaxVolt;
    }
    uint32_t hv_step_level = hv_step_volt * 2;
    uint32_t hv_max_level = hv_max_volt * 2;
    uint32_t hv_min_level = hv_min_volt * 2;
    uint32_t hv_set_level = hv_min_level;

    halPowerUpBase();
    halEnableBaseHV();
    halWriteActiveBaseDAC(static_cast<USHORT>(hv_set_level));
    std::snprintf(*hv_id, ZAV_STRING_OUTPUT_BYTES, "%s", halHVSerial());

    uint32_t hv_err_level = 0;
    bool descending = false;
    bool done = false;
    while (!done) {
        halWriteActiveBaseDAC(static_cast<USHORT>(hv_set_level));
        halUSleep(kSettleUs);
        uint32_t hv_read_level = halReadBaseADC();
        auto hv_this_err = static_cast<uint32_t>(std::abs(static_cast<int32_t>(hv_read_level - hv_set_level)));
        if (hv_this_err > hv_err_level) {
            hv_err_level = hv_this_err;
            *hv_worst_set_mvolt = countsToMvolt(hv_set_level);
            *hv_worst_read_mvolt = countsToMvolt(hv_read_level);
        }
        if (hv_set_level >= hv_max_level) descending = true;
        if (descending && hv_set_level <= hv_min_level) done = true;
        if (!descending)
            hv_set_level = hv_max_level - hv_set_level >= hv_step_level ? hv_set_level + hv_step_level : hv_max_level;
        else
            hv_set_level = hv_set_level - hv_min_level >= hv_step_level ? hv_set_level - hv_step_level : hv_min_level;
    }
    halPowerDownBase();
    return hv_err_level <= kMaxErrorCounts ? 1 : 0;
}
