/*
 * Digitizer utilities shared by the ATWD tests.
 *
 * The threshold conversions and the SPE search window are evaluated in
 * long double (the x86 80-bit extended format): products such as
 * 500 x 0.95 whose exact value is an integer come out just below it there
 * and truncate to one less, as they do on the board's processor; plain
 * double would round them up to the integer. The high-voltage window is
 * the exception: its products are plain double.
 */
#include "waveKit.h"

#include "zavKit.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

/* Limits of an averaged pedestal pattern: the digitizer's range less its
 * top code, and the largest peak-to-peak spread of a flat pedestal. */
constexpr uint32_t kMaxSample = 1022;
constexpr uint32_t kMaxAmplitude = 59;

/* The high voltage read back must lie strictly inside these fractions of
 * the set voltage. The products are taken in double precision, where
 * 0.95 x 1200 and 1.05 x 1200 are exactly 1140 and 1260. */
constexpr double kHvWindowLow = 0.95;
constexpr double kHvWindowHigh = 1.05;

}  // namespace

const PULSER_RATE pulserRates[8] = {
    {KEB_HAL_FPGA_PULSER_RATE_78k, 78000.0f},   {KEB_HAL_FPGA_PULSER_RATE_39k, 39000.0f},
    {KEB_HAL_FPGA_PULSER_RATE_19_5k, 19500.0f}, {KEB_HAL_FPGA_PULSER_RATE_9_7k, 9700.0f},
    {KEB_HAL_FPGA_PULSER_RATE_4_8k, 4800.0f},   {KEB_HAL_FPGA_PULSER_RATE_2_4k, 2400.0f},
    {KEB_HAL_FPGA_PULSER_RATE_1_2k, 1200.0f},   {KEB_HAL_FPGA_PULSER_RATE_0_6k, 600.0f},
};

/* Chip A (bank 0, mask 1) for any non-zero selection, chip B (bank 4, mask 2) for 0. */
ATWD_CHIP selectATWDChip(uint32_t atwd_chip_a_or_b)
{
    if (atwd_chip_a_or_b != 0) return ATWD_CHIP{KEB_HAL_DAC_ATWD0_TRIGGER_BIAS, KEB_HAL_TRIGGER_ATWD_A};
    return ATWD_CHIP{KEB_HAL_DAC_ATWD1_TRIGGER_BIAS, KEB_HAL_TRIGGER_ATWD_B};
}

/* Bank base +0, +1, +2, then analog reference and pedestal, in that order. */
void loadATWDDACs(ATWD_CHIP chip, uint32_t sampling_speed, uint32_t ramp_top, uint32_t ramp_bias, uint32_t analog_ref,
                  uint32_t pedestal)
{
    halWriteDAC(chip.dacBase, sampling_speed);
    halWriteDAC(static_cast<UBYTE>(chip.dacBase + 1), ramp_top);
    halWriteDAC(static_cast<UBYTE>(chip.dacBase + 2), ramp_bias);
    halWriteDAC(KEB_HAL_DAC_ATWD_ANALOG_REF, analog_ref);
    halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, pedestal);
}

/* The wanted channel of both chip groups points at `samples`; the others
 * stay null. A channel outside 0-3 has no slot and is not read. */
int32_t readoutATWDChannel(ULONG trigger_mask, uint32_t channel, short *samples)
{
    if (channel >= ATWD_CHANNELS) return -1;
    short *slot[ATWD_CHANNELS] = {nullptr, nullptr, nullptr, nullptr};
    slot[channel] = samples;
    return hal_FPGA_TEST_readout(slot[0], slot[1], slot[2], slot[3], slot[0], slot[1], slot[2], slot[3], ATWD_SAMPLES,
                                 nullptr, 0, trigger_mask);
}

ATWD_TRIGGER selectATWDTrigger(uint32_t atwd_trig_forced_or_spe)
{
    return atwd_trig_forced_or_spe == 0 ? ATWD_TRIGGER_FORCED : ATWD_TRIGGER_SPE;
}

int32_t captureATWDChannel(ULONG trigger_mask, ATWD_TRIGGER trigger, uint32_t channel, short *samples)
{
    if (trigger == ATWD_TRIGGER_FORCED)
        hal_FPGA_TEST_trigger_forced(trigger_mask);
    else
        hal_FPGA_TEST_trigger_disc(trigger_mask);
    return readoutATWDChannel(trigger_mask, channel, samples);
}

void sumATWDCaptures(ULONG trigger_mask, ATWD_TRIGGER trigger, uint32_t channel, uint32_t count, uint32_t *sum)
{
    std::vector<short> work(ATWD_SAMPLES, 0);
    sumATWDCapturesIn(trigger_mask, trigger, channel, count, work.data(), sum);
}

void sumATWDCapturesIn(ULONG trigger_mask, ATWD_TRIGGER trigger, uint32_t channel, uint32_t count, short *samples,
                       uint32_t *sum)
{
    clearATWDWaveform(sum);
    for (uint32_t i = 0; i < count; i++) {
        captureATWDChannel(trigger_mask, trigger, channel, samples);
        for (int j = 0; j < ATWD_SAMPLES; j++) sum[j] += static_cast<uint32_t>(static_cast<int32_t>(samples[j]));
    }
}

int32_t sumATWDSamples(const short *samples)
{
    int32_t sum = 0;
    for (int j = 0; j < ATWD_SAMPLES; j++) sum += samples[j];
    return sum;
}

void divideATWDWaveform(uint32_t *waveform, uint32_t count)
{
    for (int j = 0; j < ATWD_SAMPLES; j++) waveform[j] /= count;
}

void clearATWDWaveform(uint32_t *waveform)
{
    for (int j = 0; j < ATWD_SAMPLES; j++) waveform[j] = 0;
}

void reverseATWDWaveform(short *waveform)
{
    for (int i = 0; i < ATWD_SAMPLES / 2; i++) std::swap(waveform[i], waveform[ATWD_SAMPLES - 1 - i]);
}

void reverseATWDIntWaveform(uint32_t *waveform)
{
    for (int i = 0; i < ATWD_SAMPLES / 2; i++) std::swap(waveform[i], waveform[ATWD_SAMPLES - 1 - i]);
}

int32_t waitATWDCapture(ULONG trigger_mask, uint32_t poll_limit)
{
    for (uint32_t poll = 0; poll < poll_limit; poll++)
        if (hal_FPGA_TEST_readout_done(trigger_mask) != 0) return 0;
    return 1;
}

int32_t collectATWDCapture(ULONG trigger_mask, uint32_t channel, short *samples)
{
    const char *failure = nullptr;
    if (waitATWDCapture(trigger_mask, CAPTURE_POLL_LIMIT) != 0)
        failure = "did not complete";
    else if (readoutATWDChannel(trigger_mask, channel, samples) != 0)
        failure = "was not read out";
    if (failure == nullptr) return 0;
    char text[128];
    std::snprintf(text, sizeof text, "ATWD capture (trigger mask %u) %s", static_cast<unsigned>(trigger_mask), failure);
    zavError(text);
    return 1;
}

/* Warms the digitizer up with eight forced captures whose data are not read.
 * A capture that never completes stops the warm-up: message and 1. */
int32_t prescanATWD(ULONG trigger_mask)
{
    for (int capture = 1; capture <= 8; capture++) {
        hal_FPGA_TEST_trigger_forced(trigger_mask);
        if (waitATWDCapture(trigger_mask, PRESCAN_POLL_LIMIT) != 0) {
            char text[128];
            std::snprintf(text, sizeof text, "prescanATWD: capture %d of 8 (trigger mask %u) did not complete", capture,
                          static_cast<unsigned>(trigger_mask));
            zavError(text);
            return 1;
        }
        halUSleep(1000);
    }
    return 0;
}

/* Sums loop_count forced captures of one channel, averages them (remainder
 * dropped) and reverses the result. No capture for a loop_count below 1. */
void getSummedWaveform(int32_t loop_count, ULONG trigger_mask, int32_t channel, uint32_t *waveform)
{
    clearATWDWaveform(waveform);
    if (loop_count < 1) return;
    auto count = static_cast<uint32_t>(loop_count);
    sumATWDCaptures(trigger_mask, ATWD_TRIGGER_FORCED, static_cast<uint32_t>(channel), count, waveform);
    divideATWDWaveform(waveform, count);
    reverseATWDIntWaveform(waveform);
}

void atwdPatternExtremes(const uint32_t *pattern, uint32_t *minimum, uint32_t *maximum)
{
    *minimum = pattern[0];
    *maximum = pattern[0];
    for (int j = 1; j < ATWD_SAMPLES; j++) {
        if (pattern[j] < *minimum)
            *minimum = pattern[j];
        else if (pattern[j] > *maximum)
            *maximum = pattern[j];
    }
}

BOOLEAN judgeATWDPedestal(const uint32_t *pattern, uint32_t *amplitude)
{
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    atwdPatternExtremes(pattern, &minimum, &maximum);
    *amplitude = maximum - minimum;
    return minimum != 0 && maximum <= kMaxSample && *amplitude <= kMaxAmplitude ? 1 : 0;
}

BOOLEAN refuseRun(const char *test, const char *reason)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s: %s", test, reason);
    zavError(text);
    return 0;
}

BOOLEAN refuseCountBelow(const char *test, const char *input, uint32_t minimum)
{
    char reason[128];
    std::snprintf(reason, sizeof reason, "%s must be at least %u", input, static_cast<unsigned>(minimum));
    return refuseRun(test, reason);
}

/* Two's complement back to signed, then to single precision. */
float thresholdInputUVolt(uint32_t value)
{
    return static_cast<float>(static_cast<int32_t>(value));
}

void loadSPEThresholdUVolt(uint32_t uvolt_input, uint32_t wave_floor_dac, uint32_t *threshold_dac)
{
    int32_t dac = speUVoltToDAC(thresholdInputUVolt(uvolt_input), static_cast<int32_t>(wave_floor_dac));
    *threshold_dac = static_cast<uint32_t>(dac);
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, static_cast<ULONG>(dac));
}

/* The pedestal level in microvolts: pedestal_dac x 5000000 / 4096. */
static long double pedestalUVolt(int32_t pedestal_dac)
{
    return static_cast<long double>(pedestal_dac) * 5000000.0 / 4096.0;
}

/* Millivolt scale: disc_mv through the nominal SPE gain plus the pedestal in mV. */
int32_t speDACNominal(float disc_mv, int32_t pedestal_dac)
{
    long double signal = static_cast<long double>(disc_mv) * 9.6 * 2489.0 / 249.0;
    long double pedestal = static_cast<long double>(pedestal_dac) * 5000.0 / 4096.0;
    return static_cast<int32_t>(signal + pedestal);
}

int32_t speUVoltToDAC(float uv, int32_t pedestal_dac)
{
    long double signal = static_cast<long double>(uv) * 9.6 * 2449.0 / 249.0;
    return static_cast<int32_t>((signal + pedestalUVolt(pedestal_dac)) * 1024.0 / 5000000.0);
}

int32_t mpeUVoltToDAC(float uv, int32_t pedestal_dac)
{
    long double signal = static_cast<long double>(uv) * 9.6;
    return static_cast<int32_t>((signal + pedestalUVolt(pedestal_dac)) * 1024.0 / 5000000.0);
}

/* Threshold DAC level above the pedestal, in microvolts of input signal. */
static long double thresholdAbovePedestal(int32_t dac, int32_t pedestal_dac)
{
    return static_cast<long double>(dac) * 5000000.0 / 1024.0 - pedestalUVolt(pedestal_dac);
}

float speDACToUVolt(int32_t dac, int32_t pedestal_dac)
{
    return static_cast<float>(thresholdAbovePedestal(dac, pedestal_dac) * 0.010591057574520214);
}

float mpeDACToUVolt(int32_t dac, int32_t pedestal_dac)
{
    return static_cast<float>(thresholdAbovePedestal(dac, pedestal_dac) * 0.10416666666666667);
}

/* Squared distance between a table rate and the request, held in single precision. */
static float rateDistance(float rate, int32_t repetition_rate)
{
    double difference = static_cast<double>(rate) - repetition_rate;
    return static_cast<float>(difference * difference);
}

/* Nearest table entry; on a tie the earlier (higher) rate wins. */
void lookupPulserRate(int32_t repetition_rate, KEB_HAL_FPGA_PULSER_RATES *rate, uint32_t *hz)
{
    int best = 0;
    float bestDistance = rateDistance(78000.0f, repetition_rate);
    for (int i = 1; i < 8; i++) {
        float d = rateDistance(pulserRates[i].rate, repetition_rate);
        if (bestDistance > d) {
            best = i;
            bestDistance = d;
        }
    }
    if (rate != nullptr) *rate = pulserRates[best].val;
    if (hz != nullptr) *hz = static_cast<uint32_t>(pulserRates[best].rate);
}

/* The SPE search window around the nominal count n, truncated toward zero
 * (double constants, extended-precision products). */
static int32_t windowUpper(int32_t n)
{
    return static_cast<int32_t>(n * static_cast<long double>(1.05));
}

static int32_t windowLower(int32_t n)
{
    return static_cast<int32_t>(n * static_cast<long double>(0.95));
}

/* Rate at one threshold after the probes' 300 ms settling. */
static int32_t probeRate(int32_t threshold)
{
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, static_cast<ULONG>(threshold));
    halUSleep(100000);
    halUSleep(200000);
    return hal_FPGA_TEST_get_spe_rate();
}

static int32_t upperProbe(int32_t nominal)
{
    return static_cast<int32_t>(nominal * static_cast<long double>(1.05) + 1);
}

static int32_t lowerProbe(int32_t nominal)
{
    return static_cast<int32_t>(nominal * static_cast<long double>(0.95) - 1);
}

int32_t upper_extreme_rate(int32_t nominal)
{
    return probeRate(upperProbe(nominal));
}

int32_t lower_extreme_rate(int32_t nominal)
{
    return probeRate(lowerProbe(nominal));
}

/* Pulser at amplitude 0 and 78 kHz (when asked for) and the 10 ms counter period. */
static void setUpRateCounting(int32_t use_pulser)
{
    if (use_pulser == 0) {
        hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
        return;
    }
    KEB_HAL_FPGA_PULSER_RATES code = KEB_HAL_FPGA_PULSER_RATE_78k;
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, 0);
    lookupPulserRate(78000, &code, nullptr);
    hal_FPGA_TEST_set_pulser_rate(code);
    hal_FPGA_TEST_set_scalar_period(KEB_HAL_FPGA_SCALAR_10MS);
    hal_FPGA_TEST_enable_pulser();
    halUSleep(10000);
}

/* Lowers the threshold from U one count at a time until the discriminator
 * counts. Noise first seen strictly inside the window proposes five counts
 * above it (0); at U or L it is a failure (1); none down to L proposes U. */
static int32_t scanDown(int32_t upper, int32_t lower, uint32_t *ret)
{
    for (int32_t i = upper; i >= lower; i--) {
        halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, static_cast<ULONG>(i));
        halUSleep(1000);
        halUSleep(20000);
        if (hal_FPGA_TEST_get_spe_rate() == 0) continue;
        if (i == upper || i == lower) {
            *ret = static_cast<uint32_t>(i);
            return 1;
        }
        *ret = static_cast<uint32_t>(i + 5);
        return 0;
    }
    return 0;
}

/* Finds an SPE threshold just above the front-end noise for the pedestal
 * setting wave_floor_dac; 1 when the noise edge is not strictly inside the
 * +-5 % window (see scanDown), with *ret as the search left it. */
int32_t scanSPE(int32_t wave_floor_dac, uint32_t *ret, int32_t use_pulser)
{
    int32_t result = 0;
    auto nominal = static_cast<int32_t>(static_cast<long double>(wave_floor_dac) * 1.220703125 * 0.2048);
    setUpRateCounting(use_pulser);
    *ret = static_cast<uint32_t>(windowUpper(nominal));
    bool probeCounts = upper_extreme_rate(nominal) != 0 || lower_extreme_rate(nominal) != 0;
    if (probeCounts) {
        // Counting at a probe fails the search. A negative second reading
        // (a counter error) leaves the upper bound in *ret, but is no
        // success either.
        if (lower_extreme_rate(nominal) >= 0) *ret = static_cast<uint32_t>(lowerProbe(nominal));
        result = 1;
    } else {
        result = scanDown(windowUpper(nominal), windowLower(nominal), ret);
    }
    if (use_pulser != 0) hal_FPGA_TEST_disable_pulser();
    return result;
}

void averageATWDCaptures(ULONG trigger_mask, ATWD_TRIGGER trigger, uint32_t channel, uint32_t count, short *samples,
                         uint32_t *average)
{
    sumATWDCapturesIn(trigger_mask, trigger, channel, count, samples, average);
    divideATWDWaveform(average, count);
}

uint32_t atwdPedestalSubtracted(uint32_t value, uint32_t pedestal)
{
    int32_t v = static_cast<int32_t>(value) - static_cast<int32_t>(pedestal) + ATWD_SUBTRACTED_BASELINE;
    return v < 0 ? 0 : static_cast<uint32_t>(v);
}

uint32_t applyATWDBaseline(uint32_t *waveform, const uint32_t *pedestal, BOOLEAN subtract)
{
    if (subtract != 0) {
        for (int i = 0; i < ATWD_SAMPLES; i++) waveform[i] = atwdPedestalSubtracted(waveform[i], pedestal[i]);
        return ATWD_SUBTRACTED_BASELINE;
    }
    uint32_t sum = 0;
    for (int i = 0; i < ATWD_SAMPLES; i++) sum += pedestal[i];
    return sum / ATWD_SAMPLES;
}

static bool skipped(ATWD_WINDOW window, int32_t i)
{
    return i >= window.skipFrom && i <= window.skipTo;
}

int32_t findATWDPeak(const uint32_t *waveform, ATWD_WINDOW window)
{
    int32_t peak = 0;
    for (int32_t i = 1; i <= window.last; i++)
        if (!skipped(window, i) && waveform[i] > waveform[peak]) peak = i;
    return peak;
}

ATWD_PULSE measureATWDPulse(const uint32_t *waveform, ATWD_WINDOW window, int32_t peak, uint32_t baseline)
{
    ATWD_PULSE pulse{};
    pulse.amplitude = waveform[peak] - baseline;
    uint32_t half = (pulse.amplitude >> 1) + baseline;
    int32_t right = ATWD_SAMPLES - 1;
    for (int32_t i = peak; i <= window.last; i++) {
        if (!skipped(window, i) && waveform[i] < half) {
            right = i;
            break;
        }
    }
    int32_t left = 0;
    for (int32_t i = peak; i >= 0; i--) {
        if (!skipped(window, i) && waveform[i] < half) {
            left = i;
            break;
        }
    }
    pulse.width = static_cast<uint32_t>(right - left);
    pulse.position = static_cast<uint32_t>(peak + 1);
    return pulse;
}

uint32_t expectedATWDAmplitude(uint32_t input, double scale, uint32_t atwd_channel)
{
    return static_cast<uint32_t>(input * scale / 5000.0 / std::pow(8.0, atwd_channel));
}

void setBaseVolts(uint32_t volts)
{
    halWriteActiveBaseDAC(static_cast<USHORT>(2 * volts));
}

uint32_t readBaseVolts(void)
{
    return static_cast<uint32_t>(halReadBaseADC() >> 1);
}

BOOLEAN hvReadbackInWindow(uint32_t real_volts, uint32_t set_volts)
{
    const double low = kHvWindowLow * set_volts;
    const double high = kHvWindowHigh * set_volts;
    return real_volts > low && real_volts < high ? 1 : 0;
}

/* --- FADC ------------------------------------------------------------------ */

namespace {

/* Verdict of the FADC pulser tests: the peak's sample, the height expected
 * per 5000 uV of pulser amplitude (half of it either way passes), and the
 * width at half height, in samples. */
constexpr uint32_t kFadcMinPosition = 6;
constexpr uint32_t kFadcMaxPosition = 9;
constexpr uint32_t kFadcHeightPer5000UVolt = 8;
constexpr uint32_t kFadcMinWidth = 3;
constexpr uint32_t kFadcMaxWidth = 5;
/* Pulser DAC counts per 5000 uV in the FADC pulser tests. */
constexpr uint32_t kFadcPulserDACPer5000UVolt = 25;
/* Forced captures averaged into the FADC pulser tests' baseline. */
constexpr uint32_t kFadcBaselineCaptures = 10;
/* What the averaged pulse reads at the baseline. */
constexpr uint32_t kFadcPulseOffset = 100;

}  // namespace

int32_t readoutFADC(short *samples)
{
    return hal_FPGA_TEST_readout(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, samples,
                                 FADC_SAMPLES, KEB_HAL_TRIGGER_FADC);
}

int32_t captureFADCForced(short *samples)
{
    hal_FPGA_TEST_trigger_forced(KEB_HAL_TRIGGER_FADC);
    return readoutFADC(samples);
}

uint32_t fadcCaptureMean(const short *samples)
{
    uint32_t sum = 0;
    for (int i = 0; i < FADC_SAMPLES; i++) sum += static_cast<uint32_t>(static_cast<int32_t>(samples[i]));
    return sum / FADC_SAMPLES;
}

uint32_t measureFADCBaseline(short *samples)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kFadcBaselineCaptures; i++) {
        captureFADCForced(samples);
        sum += fadcCaptureMean(samples);
    }
    return sum / kFadcBaselineCaptures;
}

void addFADCCapture(int32_t *sum, const short *samples)
{
    for (int i = 0; i < FADC_SAMPLES; i++) sum[i] += samples[i];
}

void averageFADCPulse(const int32_t *sum, uint32_t count, uint32_t baseline, uint32_t *waveform)
{
    for (int i = 0; i < FADC_SAMPLES; i++) {
        uint32_t a = static_cast<uint32_t>(sum[i]) / count;
        waveform[i] = a + kFadcPulseOffset < baseline ? 0 : a - baseline + kFadcPulseOffset;
    }
}

FADC_PULSE measureFADCPulse(const uint32_t *waveform)
{
    uint32_t peak = 0;
    uint32_t position = 0;
    for (uint32_t i = 0; i < FADC_SAMPLES; i++) {
        if (waveform[i] > peak) {
            peak = waveform[i];
            position = i;
        }
    }
    FADC_PULSE pulse{0, 0, position};
    pulse.amplitude = peak > kFadcPulseOffset ? peak - kFadcPulseOffset : 0;
    uint32_t half = pulse.amplitude / 2 + kFadcPulseOffset;
    uint32_t end = position;
    while (end < FADC_SAMPLES && waveform[end] >= half) end++;
    uint32_t start = position;
    while (start > 1 && waveform[start] >= half) start--;
    if (start == 0) start = 1;
    pulse.width = end - start;
    return pulse;
}

void clearFADCPulse(uint32_t *amplitude, uint32_t *width, uint32_t *position)
{
    *amplitude = 0;
    *width = 0;
    *position = 0;
}

void clearFADCWaveform(uint32_t *waveform)
{
    for (int i = 0; i < FADC_SAMPLES; i++) waveform[i] = 0;
}

uint32_t fadcPulserDAC(uint32_t pulser_amplitude_uvolt)
{
    return kFadcPulserDACPer5000UVolt * pulser_amplitude_uvolt / 5000;
}

uint32_t expectedFADCHeight(uint32_t pulser_amplitude_uvolt)
{
    return kFadcHeightPer5000UVolt * pulser_amplitude_uvolt / 5000;
}

BOOLEAN judgeFADCPulse(FADC_PULSE pulse, uint32_t pulser_amplitude_uvolt)
{
    uint32_t expected = expectedFADCHeight(pulser_amplitude_uvolt);
    int64_t off = static_cast<int64_t>(pulse.amplitude) - expected;
    if (pulse.position < kFadcMinPosition || pulse.position > kFadcMaxPosition) return 0;
    if (off < -static_cast<int64_t>(expected / 2) || off > static_cast<int64_t>(expected / 2)) return 0;
    return pulse.width >= kFadcMinWidth && pulse.width <= kFadcMaxWidth ? 1 : 0;
}

/* ---- Flasher board tests ---- */

namespace {

/* Flasher set-up: ramp top, ramp rate, analog reference, pedestal and the
 * flasher reference DAC; forced captures in the pedestal; the current
 * channel. */
constexpr uint32_t kFlasherRampTop = 2097;
constexpr uint32_t kFlasherRampRate = 2800;
constexpr uint32_t kFlasherAnalogRef = 2048;
constexpr uint32_t kFlasherFrontEndPedestal = 1925;
constexpr uint32_t kFlasherReference = 450;
constexpr int32_t kFlasherPedestalCaptures = 100;
constexpr uint32_t kFlasherChannel = 3;

}  // namespace

/* Base off, flasher on, its identification, the DACs, the LED delay and
 * the multiplexer. */
static void setUpFlasher(ATWD_CHIP chip, uint32_t sampling_speed, uint32_t led_delay, char *id, size_t id_size)
{
    halPowerDownBase();
    hal_FB_enable();
    std::snprintf(id, id_size, "%s", hal_FB_get_serial());
    loadATWDDACs(chip, sampling_speed, kFlasherRampTop, kFlasherRampRate, kFlasherAnalogRef, kFlasherFrontEndPedestal);
    halWriteDAC(KEB_HAL_DAC_FL_REF, kFlasherReference);
    hal_FPGA_TEST_set_atwd_LED_delay(led_delay);
    halSelectAnalogMuxInput(KEB_HAL_MUX_FLASHER_LED_CURRENT);
}

/* The pedestal of the current channel from forced captures: 0, or 1 when
 * a capture never completed. */
static int32_t flasherPedestal(ULONG trigger_mask, FLASHER_STORAGE *storage)
{
    for (int32_t &p : storage->pedestal) p = 0;
    if (prescanATWD(trigger_mask) != 0) return 1;
    for (int32_t i = 0; i < kFlasherPedestalCaptures; i++) {
        hal_FPGA_TEST_trigger_forced(trigger_mask);
        if (collectATWDCapture(trigger_mask, kFlasherChannel, storage->channel) != 0) return 1;
        for (int j = 0; j < ATWD_SAMPLES; j++) storage->pedestal[j] += storage->channel[j];
    }
    for (int32_t &p : storage->pedestal) p /= kFlasherPedestalCaptures;
    return 0;
}

int32_t startFlasherRun(ATWD_CHIP chip, uint32_t sampling_speed, uint32_t led_delay, char *id, size_t id_size,
                        FLASHER_STORAGE *storage)
{
    setUpFlasher(chip, sampling_speed, led_delay, id, id_size);
    if (flasherPedestal(chip.triggerMask, storage) == 0) return 0;
    hal_FB_disable();
    return 1;
}

int32_t averageFlasherCurrent(ULONG trigger_mask, uint32_t count, int led, FLASHER_STORAGE *storage)
{
    int32_t *current = storage->current[led];
    for (int j = 0; j < ATWD_SAMPLES; j++) current[j] = 0;
    hal_FPGA_TEST_start_FB_flashing();
    int32_t failed = prescanATWD(trigger_mask);
    for (uint32_t n = 0; n < count && failed == 0; n++) {
        hal_FPGA_TEST_trigger_LED(trigger_mask);
        failed = collectATWDCapture(trigger_mask, kFlasherChannel, storage->channel);
        if (failed == 0)
            for (int j = 0; j < ATWD_SAMPLES; j++) current[j] += storage->channel[j] - storage->pedestal[j];
    }
    if (failed == 0)
        for (int j = 0; j < ATWD_SAMPLES; j++) current[j] /= static_cast<int32_t>(count);
    hal_FPGA_TEST_stop_FB_flashing();
    if (failed != 0) hal_FB_disable();
    return failed;
}

int32_t halfHeightWidth(const float *amplitude, double half, int32_t *rise)
{
    *rise = 0;
    for (int32_t j = 0; j < ATWD_SAMPLES; j++) {
        if (*rise == 0) {
            if (amplitude[j] > half) *rise = j;
        } else if (amplitude[j] < half) {
            return j - *rise;
        }
    }
    return *rise == 0 ? 0 : ATWD_SAMPLES - *rise;
}

void averageFlasherLeds(const FLASHER_STORAGE *storage, uint32_t *led_avg_current)
{
    for (int j = 0; j < ATWD_SAMPLES; j++) {
        uint32_t sum = 0;
        for (int led = 0; led < FLASHER_LEDS; led++) sum += static_cast<uint32_t>(storage->current[led][j] + 1024);
        led_avg_current[j] = sum / FLASHER_LEDS;
    }
}

/* Sums and products wrap as 32-bit two's complement, as on the board's
 * processor; unsigned arithmetic gives that without overflow. */
void linearFitInt(const int32_t *x, const int32_t *y, int32_t pts, float *m, float *b, float *rsqr)
{
    uint32_t sum_x = 0, sum_y = 0, sum_xy = 0, sum_xx = 0, sum_yy = 0;
    for (int32_t i = 0; i < pts; i++) {
        auto xi = static_cast<uint32_t>(x[i]);
        auto yi = static_cast<uint32_t>(y[i]);
        sum_x += xi;
        sum_y += yi;
        sum_xy += xi * yi;
        sum_xx += xi * xi;
        sum_yy += yi * yi;
    }
    auto n = static_cast<uint32_t>(pts);
    auto denom = static_cast<float>(static_cast<int32_t>(n * sum_xx - sum_x * sum_x));
    auto slopeNumerator = static_cast<int32_t>(n * sum_xy - sum_x * sum_y);
    *m = static_cast<float>(slopeNumerator) / denom;
    *b = static_cast<float>(static_cast<int32_t>(sum_xx * sum_y - sum_x * sum_xy)) / denom;
    *rsqr =
        static_cast<float>(slopeNumerator) * *m / static_cast<float>(static_cast<int32_t>(n * sum_yy - sum_y * sum_y));
}
