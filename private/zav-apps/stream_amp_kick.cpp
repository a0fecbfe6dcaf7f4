/*
 * FADC forced-trigger test. With the PMT base off and the pulser at 0, the
 * FADC baseline is taken from ten forced captures; then loop_count forced
 * captures with the pulser bit (trigger mask 12), each firing the front-end
 * pulser once at the requested amplitude, are averaged, the baseline taken
 * out, and the pulse's position, height and width judged (waveKit's
 * judgeFADCPulse). The pulser itself is never enabled.
 */
#include "stream_amp_kick_entry.h"
#include "waveKit.h"

#include <vector>

namespace {

/* A forced FADC capture that also fires the pulser (mask bit 8). */
const ULONG kPulserCaptureMask = KEB_HAL_TRIGGER_FADC | KEB_HAL_TRIGGER_FADC_ALSO;

}  // namespace

BOOLEAN stream_amp_kickInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* A loop_count of 0 leaves nothing to average: refused before the board is
 * touched, every output 0, the reason in the error holder. */
BOOLEAN stream_amp_kickEntry(ZAV_DESCRIPTOR *, uint32_t fadc_reference_dac, uint32_t wave_floor_dac,
                             ULONG pulser_amplitude_uvolt, ULONG loop_count, uint32_t *stream_rest_mean,
                             uint32_t *stream_amp_inject_amplitude, uint32_t *stream_amp_inject_width,
                             uint32_t *stream_amp_inject_position, uint32_t *stream_amp_inject_waveform)
{
    if (loop_count == 0) {
        *stream_rest_mean = 0;
        clearFADCPulse(stream_amp_inject_amplitude, stream_amp_inject_width, stream_amp_inject_position);
        clearFADCWaveform(stream_amp_inject_waveform);
        return refuseCountBelow("stream_amp_kick", "loop_count", 1);
    }
    std::vector<short> samples(FADC_SAMPLES, 0);
    std::vector<int32_t> sum(FADC_SAMPLES, 0);
    halPowerDownBase();
    halWriteDAC(KEB_HAL_DAC_FAST_ADC_REF, fadc_reference_dac);
    halUSleep(200000);
    halWriteDAC(KEB_HAL_DAC_PMT_FE_PEDESTAL, wave_floor_dac);
    halUSleep(200000);
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, 0);
    halUSleep(200000);
    hal_FPGA_TEST_disable_pulser();
    *stream_rest_mean = measureFADCBaseline(samples.data());

    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, fadcPulserDAC(pulser_amplitude_uvolt));
    halUSleep(100000);
    for (ULONG i = 0; i < loop_count; i++) {
        hal_FPGA_TEST_trigger_forced(kPulserCaptureMask);
        readoutFADC(samples.data());
        addFADCCapture(sum.data(), samples.data());
        hal_FPGA_TEST_disable_pulser();
    }

    averageFADCPulse(sum.data(), loop_count, *stream_rest_mean, stream_amp_inject_waveform);
    FADC_PULSE pulse = measureFADCPulse(stream_amp_inject_waveform);
    *stream_amp_inject_amplitude = pulse.amplitude;
    *stream_amp_inject_width = pulse.width;
    *stream_amp_inject_position = pulse.position;
    return judgeFADCPulse(pulse, pulser_amplitude_uvolt);
}
