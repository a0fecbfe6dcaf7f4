/*
 * PMT high-voltage stability test. The base is powered up at the set point;
 * after the initial wait its read-back is sampled every sample_time_ms for
 * run_time_sec, and the mean, minimum, maximum and RMS about the mean are
 * reported in millivolts with the base's identification text. The mean and
 * the RMS accumulate in single precision, one sample at a time. Passes when
 * the RMS is at most 1 V, the mean within 5 V of the set point and both
 * extremes within 5 V of the mean. The base is off when the test returns.
 */
#include "cathode_supply_steady_entry.h"
#include "waveKit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

const char kTest[] = "cathode_supply_steady";

/* Verdict limits, millivolts. */
constexpr uint32_t kMaxRmsMvolt = 1000;
constexpr uint32_t kMaxMeanOffsetMvolt = 5000;
constexpr uint32_t kMaxExtremeOffsetMvolt = 5000;
/* The initial wait sleeps in pieces of 10 s, then the remainder. */
constexpr uint32_t kWaitPieceUs = 10000000;
constexpr uint32_t kWaitPieceSec = 10;
/* Fewest read-backs: the RMS divides by the count less one. */
constexpr uint32_t kMinSamples = 2;

/* Counts of 0.5 V as millivolts. */
uint32_t countsToMvolt(uint32_t counts)
{
    return counts * 1000 / 2;
}

/* |a - b|, the difference taken as a signed 32-bit value. */
uint32_t signedDistance(uint32_t a, uint32_t b)
{
    return static_cast<uint32_t>(std::llabs(static_cast<int32_t>(a - b)));
}

}  // namespace

BOOLEAN cathode_supply_steadyInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* A sample interval of 0, or a run that gives fewer than two samples, is
 * refused before the board is touched, the outputs left as they were. When
 * the sample buffer cannot be obtained the test prints "ERROR: malloc
 * failed", powers the base down and fails with only hv_id written. */
BOOLEAN cathode_supply_steadyEntry(ZAV_DESCRIPTOR *, uint32_t hv_set_volt, uint32_t run_time_sec,
                                   uint32_t sample_time_ms, uint32_t init_wait_sec, char **hv_id,
                                   uint32_t *hv_read_mean_mvolt, uint32_t *hv_read_min_mvolt,
                                   uint32_t *hv_read_max_mvolt, uint32_t *hv_read_rms_mvolt)
{
    if (sample_time_ms == 0) return refuseCountBelow(kTest, "sample_time_ms", 1);
    uint32_t sample_cnt = run_time_sec * 1000 / sample_time_ms;
    if (sample_cnt < kMinSamples)
        return refuseRun(kTest, "run_time_sec x 1000 / sample_time_ms must give at least 2 samples");

    halPowerDownBase();
    halPowerUpBase();
    halEnableBaseHV();
    setBaseVolts(hv_set_volt);
    std::snprintf(*hv_id, ZAV_STRING_OUTPUT_BYTES, "%s", halHVSerial());

    if (init_wait_sec != 0) {
        for (uint32_t piece = 0; piece < init_wait_sec / kWaitPieceSec; piece++) halUSleep(kWaitPieceUs);
        halUSleep(init_wait_sec % kWaitPieceSec * 1000000);
    }

    std::unique_ptr<uint32_t[]> sample_arr(new (std::nothrow) uint32_t[sample_cnt]());
    if (!sample_arr) {
        std::fputs("ERROR: malloc failed\r\n", stdout);
        halPowerDownBase();
        return 0;
    }

    uint32_t hv_min_level = 4095;
    uint32_t hv_max_level = 0;
    float mean_level = 0.0f;
    for (uint32_t i = 0; i < sample_cnt; i++) {
        halUSleep(sample_time_ms * 1000);
        uint32_t hv_read_level = halReadBaseADC();
        sample_arr[i] = hv_read_level;
        if (hv_read_level < hv_min_level) hv_min_level = hv_read_level;
        if (hv_read_level > hv_max_level) hv_max_level = hv_read_level;
        mean_level = static_cast<float>(mean_level + static_cast<double>(hv_read_level) / sample_cnt);
    }
    float rms = 0.0f;
    for (uint32_t i = 0; i < sample_cnt; i++) {
        double deviation = sample_arr[i] - static_cast<double>(mean_level);
        rms = static_cast<float>(rms + deviation * deviation / (sample_cnt - 1));
    }
    rms = static_cast<float>(std::sqrt(static_cast<double>(rms)));

    *hv_read_mean_mvolt = static_cast<uint32_t>(mean_level * 1000.0 / 2.0);
    *hv_read_min_mvolt = countsToMvolt(hv_min_level);
    *hv_read_max_mvolt = countsToMvolt(hv_max_level);
    *hv_read_rms_mvolt = static_cast<uint32_t>(rms * 1000.0 / 2.0);

    halPowerDownBase();
    sample_arr.reset();

    if (*hv_read_rms_mvolt > kMaxRmsMvolt) return 0;
    if (signedDistance(*hv_read_mean_mvolt, hv_set_volt * 1000) > kMaxMeanOffsetMvolt) return 0;
    if (signedDistance(*hv_read_max_mvolt, *hv_read_mean_mvolt) > kMaxExtremeOffsetMvolt) return 0;
    if (signedDistance(*hv_read_min_mvolt, *hv_read_mean_mvolt) > kMaxExtremeOffsetMvolt) return 0;
    return 1;
}
