/*
 * FADC front-end pulser test. With the PMT base off, an SPE threshold just
 * above the front-end noise is searched for with the pulser running
 * (scanSPE) and loaded; the FADC baseline is taken from ten forced
 * captures; then the pulser runs at 78 kHz with the requested amplitude and
 * up to loop_count captures armed on the SPE discriminator are averaged,
 * the baseline taken out, and the pulse's position, height and width judged
 * like the forced-trigger test's (waveKit's judgeFADCPulse). A capture that
 * times out stops the captures and fails the test. The pulser is disabled
 * again before the test returns.
 */
#include "stream_amp_inject_entry.h"
#include "waveKit.h"

#include <vector>

namespace {

/* Up to `count` captures armed on the SPE discriminator, summed into `sum`;
 * stops at the first readout that times out. Returns the captures that
 * completed. */
uint32_t sumTriggeredCaptures(ULONG count, short *samples, int32_t *sum, bool *timedOut)
{
    uint32_t completed = 0;
    *timedOut = false;
    for (ULONG i = 0; i < count; i++) {
        hal_FPGA_TEST_trigger_disc(KEB_HAL_TRIGGER_FADC);
        if (readoutFADC(samples) != 0) {
            *timedOut = true;
            break;
        }
        addFADCCapture(sum, samples);
        completed++;
    }
    return completed;
}

}  // namespace

BOOLEAN stream_amp_injectInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Fails without capturing when the threshold search fails (threshold as
 * the search left it, every other output 0). A loop_count of 0 leaves
 * nothing to average: refused before the board is touched, every output 0,
 * the reason in the error holder. When no capture completed the waveform
 * is all 0. */
BOOLEAN stream_amp_injectEntry(ZAV_DESCRIPTOR *, uint32_t fadc_reference_dac, uint32_t wave_floor_dac,
                               ULONG pulser_amplitude_uvolt, ULONG loop_count, uint32_t *triggerable_spe_dac,
                               uint32_t *stream_rest_mean, uint32_t *stream_amp_inject_amplitude,
                               uint32_t *stream_amp_inject_width, uint32_t *stream_amp_inject_position,
                               uint32_t *stream_amp_inject_waveform)
{
    if (loop_count == 0) {
        *triggerable_spe_dac = 0;
        *stream_rest_mean = 0;
        clearFADCPulse(stream_amp_inject_amplitude, stream_amp_inject_width, stream_amp_inject_position);
        clearFADCWaveform(stream_amp_inject_waveform);
        return refuseCountBelow("stream_amp_inject", "loop_count", 1);
    }
    std::vector<short> samples(FADC_SAMPLES, 0);
    std::vector<int32_t> sum(FADC_SAMPLES, 0);
    halWriteDAC(KEB_HAL_DAC_FAST_ADC_REF, fadc_reference_dac);
    halUSleep(500000);
    halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, wave_floor_dac);
    halUSleep(500000);
    halPowerDownBase();
    if (scanSPE(static_cast<int32_t>(wave_floor_dac), triggerable_spe_dac, 1) != 0) {
        *stream_rest_mean = 0;
        clearFADCPulse(stream_amp_inject_amplitude, stream_amp_inject_width, stream_amp_inject_position);
        clearFADCWaveform(stream_amp_inject_waveform);
        return 0;
    }
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, *triggerable_spe_dac);
    halUSleep(100000);
    *stream_rest_mean = measureFADCBaseline(samples.data());

    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, fadcPulserDAC(pulser_amplitude_uvolt));
    halUSleep(100000);
    KEB_HAL_FPGA_PULSER_RATES code = KEB_HAL_FPGA_PULSER_RATE_78k;
    lookupPulserRate(78000, &code, nullptr);
    hal_FPGA_TEST_set_pulser_rate(code);
    hal_FPGA_TEST_enable_pulser();
    halUSleep(10000);
    bool timedOut = false;
    uint32_t completed = sumTriggeredCaptures(loop_count, samples.data(), sum.data(), &timedOut);
    hal_FPGA_TEST_disable_pulser();

    if (completed > 0)
        averageFADCPulse(sum.data(), completed, *stream_rest_mean, stream_amp_inject_waveform);
    else
        clearFADCWaveform(stream_amp_inject_waveform);
    if (timedOut) {
        clearFADCPulse(stream_amp_inject_amplitude, stream_amp_inject_width, stream_amp_inject_position);
        return 0;
    }
    FADC_PULSE pulse = measureFADCPulse(stream_amp_inject_waveform);
    *stream_amp_inject_amplitude = pulse.amplitude;
    *stream_amp_inject_width = pulse.width;
    *stream_amp_inject_position = pulse.position;
    return judgeFADCPulse(pulse, pulser_amplitude_uvolt);
}
