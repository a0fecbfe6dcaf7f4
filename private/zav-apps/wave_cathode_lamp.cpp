/*
 * ATWD LED test. The on-board LED is flashed into the PMT on LED triggers,
 * each capture delay_in_ns after its flash; one ATWD records the tube on
 * atwd_channel and the LED's current on channel 3 (the multiplexer on the
 * LED current). Pedestals of both are averaged with the LED supply and the
 * high voltage off; then the LED supply and the high voltage come on and
 * are read back, and loop_count lit captures are averaged and analysed, the
 * pedestals optionally taken out (baseline 100), and counted when the tube
 * shows a light pulse. Only the high voltage decides: the read-back must
 * lie strictly inside 0.95..1.05 of pmt_hv_high_volt. "atwd_ch0_clamp" is
 * accepted and not used.
 */
#include "wave_cathode_lamp_entry.h"
#include "waveKit.h"

#include <vector>

namespace {

/* Slot 3 carries the LED current; the tube may use the slots below it. */
constexpr uint32_t kLedChannel = ATWD_CHANNELS - 1;
/* The whole reversed record takes part in the analysis. */
constexpr ATWD_WINDOW kWindow = {ATWD_SAMPLES - 1, -1, -1};
/* Delay code: delay_in_ns / 25 - 2, the FPGA's 25 ns steps past its two
 * fixed ones. */
constexpr double kDelayNsPerCode = 25.0;
constexpr double kFixedDelayCodes = 2.0;
/* LED supply read-back: 17 mV per ADC count, in volts. */
constexpr uint32_t kLedSupplyMilliVoltsPerCount = 17;
/* Waits: the LED supply and the base each settle 2 s; the base 0.1 s more
 * before the lit captures. */
constexpr ULONG kSettleUs = 2000000;
constexpr ULONG kBeforeCapturesUs = 100000;
/* A light pulse: the tube rises by more than this many counts from one
 * sample both to the next and to the one after. */
constexpr int32_t kPulseRise = 10;

struct Waveform {
    uint32_t *baseline;
    uint32_t *width;
    uint32_t *amplitude;
    uint32_t *position;
    uint32_t *values;
};

/* One LED-triggered capture: the LED current into `led`, the tube's
 * channel into `pmt`. */
void capture(ULONG mask, uint32_t channel, short *led, short *pmt)
{
    hal_FPGA_TEST_trigger_LED(mask);
    short *slot[ATWD_CHANNELS] = {nullptr, nullptr, nullptr, nullptr};
    slot[kLedChannel] = led;
    slot[channel] = pmt;
    hal_FPGA_TEST_readout(slot[0], slot[1], slot[2], slot[3], slot[0], slot[1], slot[2], slot[3], ATWD_SAMPLES, nullptr,
                          0, mask);
}

void accumulate(uint32_t *sum, const short *samples)
{
    for (int i = 0; i < ATWD_SAMPLES; i++) sum[i] += static_cast<uint32_t>(static_cast<int32_t>(samples[i]));
}

/* Whether one capture of the tube shows a light pulse: pedestal taken out
 * (baseline 100, 0 below), the first index l from 2 on, in capture order,
 * where both samples l - 1 and l lie more than kPulseRise above sample l - 2. */
bool showsLightPulse(const short *pmt, const uint32_t *pedestal)
{
    short values[ATWD_SAMPLES];
    for (int k = 0; k < ATWD_SAMPLES; k++)
        values[k] = static_cast<short>(
            atwdPedestalSubtracted(static_cast<uint32_t>(static_cast<int32_t>(pmt[k])), pedestal[k]));
    for (int l = 2; l < ATWD_SAMPLES; l++)
        if (values[l] - values[l - 2] > kPulseRise && values[l - 1] - values[l - 2] > kPulseRise) return true;
    return false;
}

/* The figures of one reversed waveform over `baseline`. */
void analyse(const Waveform &w)
{
    ATWD_PULSE pulse = measureATWDPulse(w.values, kWindow, findATWDPeak(w.values, kWindow), *w.baseline);
    *w.amplitude = pulse.amplitude;
    *w.width = pulse.width;
    *w.position = pulse.position;
}

void clearOutputs(uint32_t *real_hv, uint32_t *real_led, const Waveform &led, const Waveform &pmt,
                  uint32_t *light_pulse_count)
{
    *real_hv = 0;
    *real_led = 0;
    *light_pulse_count = 0;
    for (const Waveform *w : {&led, &pmt}) {
        *w->baseline = 0;
        *w->width = 0;
        *w->amplitude = 0;
        *w->position = 0;
        clearATWDWaveform(w->values);
    }
}

/* The code for `delay_in_ns`: computed in double, held in single precision
 * and truncated toward zero (26..74 ns give 0, 500 ns gives 18). */
ULONG ledDelayCode(uint32_t delay_in_ns)
{
    const float real_delay = static_cast<float>(delay_in_ns / kDelayNsPerCode - kFixedDelayCodes);
    return static_cast<ULONG>(static_cast<int32_t>(real_delay));
}

}  // namespace

BOOLEAN wave_cathode_lampInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Refused before the board is touched (every output 0, the reason in the
 * error holder): loop_count or n_pedestal_waveforms 0, atwd_channel above 2.
 * A prescan capture that never completes powers the base down and fails,
 * outputs unwritten. */
BOOLEAN wave_cathode_lampEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                               uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                               uint32_t, uint32_t atwd_chip_a_or_b, uint32_t atwd_channel, uint32_t pmt_hv_high_volt,
                               uint32_t LED_dac, uint32_t atwd_mux_bias_dac, uint32_t delay_in_ns, uint32_t loop_count,
                               uint32_t n_pedestal_waveforms, BOOLEAN pedestal_subtraction, uint32_t *real_hv_output,
                               uint32_t *real_LED_voltage, uint32_t *wave_rest_waveform, uint32_t *atwd_waveform_width,
                               uint32_t *atwd_waveform_amplitude, uint32_t *atwd_waveform_position,
                               uint32_t *atwd_waveform_pmtLED, uint32_t *LED_baseline_waveform,
                               uint32_t *LED_waveform_width, uint32_t *LED_waveform_amplitude,
                               uint32_t *LED_waveform_position, uint32_t *LED_waveform_pmtLED,
                               uint32_t *light_pulse_count)
{
    const Waveform led{LED_baseline_waveform, LED_waveform_width, LED_waveform_amplitude, LED_waveform_position,
                       LED_waveform_pmtLED};
    const Waveform pmt{wave_rest_waveform, atwd_waveform_width, atwd_waveform_amplitude, atwd_waveform_position,
                       atwd_waveform_pmtLED};
    if (loop_count == 0 || n_pedestal_waveforms == 0 || atwd_channel >= kLedChannel) {
        clearOutputs(real_hv_output, real_LED_voltage, led, pmt, light_pulse_count);
        if (loop_count == 0) return refuseCountBelow("wave_cathode_lamp", "loop_count", 1);
        if (n_pedestal_waveforms == 0) return refuseCountBelow("wave_cathode_lamp", "n_pedestal_waveforms", 1);
        return refuseRun("wave_cathode_lamp", "atwd_channel must be 0 to 2: slot 3 carries the LED current");
    }

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    const ULONG delayCode = ledDelayCode(delay_in_ns);
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    halWriteDAC(KEB_HAL_DAC_LED_BRIGHTNESS, LED_dac);
    halWriteDAC(KEB_HAL_DAC_MUX_BIAS, atwd_mux_bias_dac);
    halPowerDownBase();
    halDisableLEDPS();
    halPowerUpBase();
    hal_FPGA_TEST_enable_LED();
    halSelectAnalogMuxInput(KEB_HAL_MUX_PMT_LED_CURRENT);
    hal_FPGA_TEST_set_atwd_LED_delay(delayCode);
    if (prescanATWD(chip.triggerMask) != 0) {
        halPowerDownBase();
        return 0;
    }

    std::vector<short> ledSamples(ATWD_SAMPLES, 0);
    std::vector<short> pmtSamples(ATWD_SAMPLES, 0);
    std::vector<uint32_t> ledPedestal(ATWD_SAMPLES, 0);
    std::vector<uint32_t> pmtPedestal(ATWD_SAMPLES, 0);
    for (uint32_t i = 0; i < n_pedestal_waveforms; i++) {
        capture(chip.triggerMask, atwd_channel, ledSamples.data(), pmtSamples.data());
        accumulate(ledPedestal.data(), ledSamples.data());
        accumulate(pmtPedestal.data(), pmtSamples.data());
    }
    divideATWDWaveform(ledPedestal.data(), n_pedestal_waveforms);
    divideATWDWaveform(pmtPedestal.data(), n_pedestal_waveforms);

    halEnableLEDPS();
    halUSleep(kSettleUs);
    *real_LED_voltage =
        static_cast<uint32_t>(halReadADC(KEB_HAL_ADC_SINGLELED_HV)) * kLedSupplyMilliVoltsPerCount / 1000;
    halEnableBaseHV();
    setBaseVolts(pmt_hv_high_volt);
    halUSleep(kSettleUs);
    *real_hv_output = readBaseVolts();
    halUSleep(kBeforeCapturesUs);

    clearATWDWaveform(atwd_waveform_pmtLED);
    clearATWDWaveform(LED_waveform_pmtLED);
    uint32_t lightPulses = 0;
    for (uint32_t i = 0; i < loop_count; i++) {
        capture(chip.triggerMask, atwd_channel, ledSamples.data(), pmtSamples.data());
        accumulate(LED_waveform_pmtLED, ledSamples.data());
        accumulate(atwd_waveform_pmtLED, pmtSamples.data());
        if (pedestal_subtraction != 0 && showsLightPulse(pmtSamples.data(), pmtPedestal.data())) lightPulses++;
    }
    *light_pulse_count = lightPulses;
    divideATWDWaveform(LED_waveform_pmtLED, loop_count);
    divideATWDWaveform(atwd_waveform_pmtLED, loop_count);
    *LED_baseline_waveform = applyATWDBaseline(LED_waveform_pmtLED, ledPedestal.data(), pedestal_subtraction);
    *wave_rest_waveform = applyATWDBaseline(atwd_waveform_pmtLED, pmtPedestal.data(), pedestal_subtraction);
    halPowerDownBase();
    halDisableLEDPS();

    reverseATWDIntWaveform(atwd_waveform_pmtLED);
    reverseATWDIntWaveform(LED_waveform_pmtLED);
    analyse(led);
    analyse(pmt);
    return hvReadbackInWindow(*real_hv_output, pmt_hv_high_volt);
}
