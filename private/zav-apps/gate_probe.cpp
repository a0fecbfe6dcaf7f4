/*
 * Discriminator scan test. With the front-end pulser at 78 kHz, the SPE or
 * MPE threshold is swept in DAC steps across a window around the pedestal's
 * zero, 20 ms a step, and the rate counter's count per 10 ms is recorded at
 * each step (averaged over loop_count sweeps). From the curve: the noise
 * peak, the falling edge where the threshold passes the pulser's height,
 * and the plateau between them where every pulser pulse is counted once.
 * The test passes when the plateau is more than two steps long and the
 * falling edge is narrower than 200 uV. "pulser_rate_hz" is accepted and
 * not used: the pulser always runs at 78 kHz.
 */
#include "gate_probe_entry.h"
#include "waveKit.h"

#include <algorithm>

namespace {

const uint32_t kCurveSteps = 1024;
/* The threshold DACs' range (10 bits): the sweep is cut to it. */
const int32_t kThresholdDACMax = 1023;
/* Pulser DAC counts per 5000 uV. */
const double kPulserDACPer5000UVolt = 30.0;
/* Counts per 10 ms of the pulser at 78 kHz; the falling edge is where the
 * curve last exceeds half of it. */
const uint32_t kNominalRate = 780;
const uint32_t kEdgeRate = kNominalRate / 2;
/* The plateau band, 780 x 0.95 and 780 x 1.05 inclusive, each product of
 * the double constant taken in extended precision and truncated: 740 (741
 * in plain double) and 819. */
const auto kBandLow = static_cast<uint32_t>(kNominalRate * static_cast<long double>(0.95));
const auto kBandHigh = static_cast<uint32_t>(kNominalRate * static_cast<long double>(1.05));
/* Verdict: a plateau longer than this many steps, an edge narrower than
 * this many microvolts. */
const uint32_t kFlatStepsAbove = 2;
const uint32_t kEdgeUVoltBelow = 200;

/* The discriminator swept: its threshold DAC, its conversions and counter. */
struct Discriminator {
    UBYTE thresholdDAC;
    int32_t (*toDAC)(float, int32_t);
    float (*toUVolt)(int32_t, int32_t);
    int32_t (*rate)(void);
};

Discriminator selectDiscriminator(uint32_t disc_spe_or_mpe)
{
    if (disc_spe_or_mpe == 0)
        return {KEB_HAL_DAC_SINGLE_SPE_THRESH, speUVoltToDAC, speDACToUVolt, hal_FPGA_TEST_get_spe_rate};
    return {KEB_HAL_DAC_MULTIPLE_SPE_THRESH, mpeUVoltToDAC, mpeDACToUVolt, hal_FPGA_TEST_get_mpe_rate};
}

/* Microvolts between two curve indexes, converted as thresholds with the
 * pedestal (only the difference counts): the first held in single
 * precision, the difference taken in extended precision and truncated
 * toward zero. */
uint32_t uvoltBetween(const Discriminator &disc, uint32_t upper, uint32_t lower, int32_t pedestal)
{
    float high = disc.toUVolt(static_cast<int32_t>(upper), pedestal);
    long double difference = static_cast<long double>(high) - disc.toUVolt(static_cast<int32_t>(lower), pedestal);
    return static_cast<uint32_t>(static_cast<int32_t>(difference));
}

bool inBand(uint32_t count)
{
    return count >= kBandLow && count <= kBandHigh;
}

/* The index of the first of the largest entries. */
uint32_t noisePeak(const uint32_t *curve)
{
    uint32_t peak = 0;
    for (uint32_t i = 1; i < kCurveSteps; i++)
        if (curve[i] > curve[peak]) peak = i;
    return peak;
}

/* The highest index above 0 whose entry exceeds half the nominal rate; 0
 * when none does. */
uint32_t fallingEdge(const uint32_t *curve)
{
    for (uint32_t i = kCurveSteps - 1; i > 0; i--)
        if (curve[i] > kEdgeRate) return i;
    return 0;
}

/* The longest run of in-band entries from `peak` up that ends before the
 * curve does; of equal runs the later. Its first and last index in *start
 * and *end; false, both 0, when there is none. */
bool plateau(const uint32_t *curve, uint32_t peak, uint32_t *start, uint32_t *end)
{
    bool found = false;
    bool inRun = false;
    uint32_t runStart = 0;
    *start = *end = 0;
    for (uint32_t j = peak; j < kCurveSteps; j++) {
        if (inBand(curve[j])) {
            if (!inRun) runStart = j;
            inRun = true;
            continue;
        }
        if (inRun && j - runStart >= *end - *start + 1) {
            *start = runStart;
            *end = j - 1;
            found = true;
        }
        inRun = false;
    }
    return found;
}

/* Each entry is the count at step n of the sweep, summed over the sweeps. */
void sweep(const Discriminator &disc, int32_t first, int32_t last, uint32_t loop_count, uint32_t *curve)
{
    for (uint32_t pass = 0; pass < loop_count; pass++) {
        for (int32_t d = first; d <= last; d++) {
            halWriteDAC(disc.thresholdDAC, static_cast<ULONG>(d));
            halUSleep(20000);
            curve[d - first] += static_cast<uint32_t>(disc.rate());
        }
    }
}

}  // namespace

BOOLEAN gate_probeInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* A loop_count of 0 leaves nothing to average: refused before the board is
 * touched, every output 0, the reason in the error holder. The sweep is cut
 * to the threshold DAC's range 0..1023, so it never writes a negative or
 * wrapped threshold and never has more steps than the curve holds. Without
 * a plateau the plateau's bounds and rate read 0. */
BOOLEAN gate_probeEntry(ZAV_DESCRIPTOR *, uint32_t gate_probe_window_uvolts, uint32_t disc_spe_or_mpe,
                        uint32_t pulser_amplitude_uvolt, uint32_t, uint32_t wave_floor_dac, uint32_t loop_count,
                        uint32_t *gate_probe_edge_pos, uint32_t *gate_probe_begin_flat_range,
                        uint32_t *gate_probe_end_flat_range, uint32_t *gate_probe_flat_range_rate,
                        uint32_t *gate_probe_noise_band, uint32_t *gate_probe_noise_uvolt, uint32_t *disc_sum_waveform)
{
    std::fill(disc_sum_waveform, disc_sum_waveform + kCurveSteps, 0u);
    if (loop_count == 0) {
        *gate_probe_edge_pos = *gate_probe_begin_flat_range = *gate_probe_end_flat_range = 0;
        *gate_probe_flat_range_rate = *gate_probe_noise_band = *gate_probe_noise_uvolt = 0;
        return refuseCountBelow("gate_probe", "loop_count", 1);
    }
    const Discriminator disc = selectDiscriminator(disc_spe_or_mpe);
    const auto pedestal = static_cast<int32_t>(wave_floor_dac);
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER,
                static_cast<ULONG>(pulser_amplitude_uvolt * kPulserDACPer5000UVolt / 5000.0));
    halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, wave_floor_dac);
    KEB_HAL_FPGA_PULSER_RATES code = KEB_HAL_FPGA_PULSER_RATE_78k;
    lookupPulserRate(78000, &code, nullptr);
    hal_FPGA_TEST_set_pulser_rate(code);
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
    hal_FPGA_TEST_enable_pulser();

    int32_t zero = disc.toDAC(0.0f, pedestal);
    int32_t window = disc.toDAC(static_cast<float>(gate_probe_window_uvolts), 0);
    int32_t first = std::max(zero - window, 0);
    int32_t last = std::min(zero + window, kThresholdDACMax);
    sweep(disc, first, last, loop_count, disc_sum_waveform);
    hal_FPGA_TEST_disable_pulser();
    for (uint32_t i = 0; i < kCurveSteps; i++) disc_sum_waveform[i] /= loop_count;

    const auto base = static_cast<uint32_t>(first);
    uint32_t peak = noisePeak(disc_sum_waveform);
    uint32_t edge = fallingEdge(disc_sum_waveform);
    *gate_probe_noise_band = base + peak;
    *gate_probe_edge_pos = uvoltBetween(disc, edge, peak, pedestal);

    uint32_t start = 0;
    uint32_t end = 0;
    bool found = plateau(disc_sum_waveform, peak, &start, &end);
    *gate_probe_begin_flat_range = found ? base + start : 0;
    *gate_probe_end_flat_range = found ? base + end : 0;
    uint32_t flatSum = 0;
    for (uint32_t j = start; found && j <= end; j++) flatSum += disc_sum_waveform[j];
    *gate_probe_flat_range_rate = found ? flatSum / (end - start + 1) : 0;

    uint32_t q = edge;
    while (q > 0 && disc_sum_waveform[q] <= kBandLow) q--;
    *gate_probe_noise_uvolt = uvoltBetween(disc, edge, q, pedestal);

    uint32_t flatSteps = *gate_probe_end_flat_range - *gate_probe_begin_flat_range + 1;
    return flatSteps > kFlatStepsAbove && *gate_probe_noise_uvolt < kEdgeUVoltBelow ? 1 : 0;
}
