/*
 * ATWD pulser SPE test. With the PMT base off, the SPE threshold search
 * runs with the front-end pulser at amplitude 0; a pedestal is averaged
 * over forced captures; the pulser then runs at pulser_amplitude_uvolt and
 * 78 kHz, and loop_count captures on the discriminator are averaged, the
 * pedestal optionally taken out (baseline 100). The reversed average is
 * analysed with samples 51..79 left out. Passes when the peak position lies
 * in 3..9, the width at half maximum in 3..5 samples (2..5 on channel 2)
 * and the height strictly between E/2 and 3E/2 (shifted right, unsigned),
 * E the height the pulser amplitude should give. The pulser is switched off
 * again after the captures, so that it does not run into the tests that
 * follow. "atwd_ch0_clamp" is accepted and not used.
 */
#include "wave_inject_lone_entry.h"
#include "waveKit.h"

#include <algorithm>
#include <vector>

namespace {

/* Verdict: kMinPosition < position <= kMaxPosition; width <= kMaxWidth and
 * above kMinWidthLowGain on channel 2, above kMinWidth on the others;
 * (E >> 1) < amplitude < (3E >> 1). */
constexpr uint32_t kMinPosition = 2;
constexpr uint32_t kMaxPosition = 9;
constexpr uint32_t kMaxWidth = 5;
constexpr uint32_t kMinWidth = 2;
constexpr uint32_t kMinWidthLowGain = 1;
constexpr uint32_t kLowGainChannel = 2;

/* Samples 51..79 of the reversed record take no part in the analysis. */
constexpr ATWD_WINDOW kWindow = {ATWD_SAMPLES - 1, 51, 79};
/* Pulser DAC counts per microvolt of amplitude, and the DAC's top. */
constexpr double kPulserCountsPerUVolt = 0.005;
constexpr uint32_t kMaxPulserCount = 1023;
constexpr int32_t kPulserRateHz = 78000;
constexpr uint32_t kDeadtime = 400;
/* The pulser runs this long before the first capture. */
constexpr ULONG kPulserSettleUs = 100000;
/* Expected height: the amplitude in uV x 25 / 5000 counts on channel 0. */
constexpr double kExpectedScale = 25.0;

struct Outputs {
    uint32_t *triggerable_spe_dac;
    uint32_t *wave_rest_waveform;
    uint32_t *atwd_waveform_width;
    uint32_t *atwd_waveform_amplitude;
    uint32_t *atwd_waveform_position;
    uint32_t *atwd_expected_amplitude;
    uint32_t *atwd_waveform_pulser_spe;
};

/* A refused run: every output 0, the reason in the error holder. */
BOOLEAN refuse(const Outputs &out, BOOLEAN reason)
{
    for (uint32_t *scalar : {out.triggerable_spe_dac, out.wave_rest_waveform, out.atwd_waveform_width,
                             out.atwd_waveform_amplitude, out.atwd_waveform_position, out.atwd_expected_amplitude})
        *scalar = 0;
    clearATWDWaveform(out.atwd_waveform_pulser_spe);
    return reason;
}

/* The pulser at `amplitude_uvolt` and 78 kHz, running and settled. */
void startPulser(uint32_t amplitude_uvolt)
{
    auto count = static_cast<uint32_t>(amplitude_uvolt * kPulserCountsPerUVolt);
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, std::min(count, kMaxPulserCount));
    KEB_HAL_FPGA_PULSER_RATES code = KEB_HAL_FPGA_PULSER_RATE_78k;
    lookupPulserRate(kPulserRateHz, &code, nullptr);
    hal_FPGA_TEST_set_pulser_rate(code);
    hal_FPGA_TEST_enable_pulser();
    halUSleep(kPulserSettleUs);
}

}  // namespace

BOOLEAN wave_inject_loneInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Refused before the board is touched (every output 0, the reason in the
 * error holder): loop_count or n_pedestal_waveforms 0, atwd_channel above 3.
 * A failed threshold search or a prescan capture that never completes
 * leaves the pulser off and fails; triggerable_spe_dac then holds what the
 * search stored and no other output is written. */
BOOLEAN wave_inject_loneEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                              uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                              uint32_t, uint32_t atwd_chip_a_or_b, uint32_t atwd_channel,
                              uint32_t pulser_amplitude_uvolt, BOOLEAN pedestal_subtraction,
                              uint32_t n_pedestal_waveforms, uint32_t loop_count, uint32_t *triggerable_spe_dac,
                              uint32_t *wave_rest_waveform, uint32_t *atwd_waveform_width,
                              uint32_t *atwd_waveform_amplitude, uint32_t *atwd_waveform_position,
                              uint32_t *atwd_expected_amplitude, uint32_t *atwd_waveform_pulser_spe)
{
    const Outputs out{triggerable_spe_dac,    wave_rest_waveform,      atwd_waveform_width,     atwd_waveform_amplitude,
                      atwd_waveform_position, atwd_expected_amplitude, atwd_waveform_pulser_spe};
    if (loop_count == 0) return refuse(out, refuseCountBelow("wave_inject_lone", "loop_count", 1));
    if (n_pedestal_waveforms == 0) return refuse(out, refuseCountBelow("wave_inject_lone", "n_pedestal_waveforms", 1));
    if (atwd_channel >= ATWD_CHANNELS)
        return refuse(out, refuseRun("wave_inject_lone", "atwd_channel must be a channel slot 0 to 3"));

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    halPowerDownBase();
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, 0);
    hal_FPGA_TEST_set_deadtime(kDeadtime);

    // The search runs the pulser itself (at amplitude 0) and leaves it off.
    if (scanSPE(static_cast<int32_t>(wave_floor_dac), triggerable_spe_dac, 1) != 0) {
        hal_FPGA_TEST_disable_pulser();
        return 0;
    }
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, *triggerable_spe_dac);
    hal_FPGA_TEST_disable_pulser();
    if (prescanATWD(chip.triggerMask) != 0) return 0;

    // One capture buffer for the pedestal and the signal captures.
    std::vector<short> capture(ATWD_SAMPLES, 0);
    std::vector<uint32_t> pedestal(ATWD_SAMPLES, 0);
    averageATWDCaptures(chip.triggerMask, ATWD_TRIGGER_FORCED, atwd_channel, n_pedestal_waveforms, capture.data(),
                        pedestal.data());

    startPulser(pulser_amplitude_uvolt);
    averageATWDCaptures(chip.triggerMask, ATWD_TRIGGER_SPE, atwd_channel, loop_count, capture.data(),
                        atwd_waveform_pulser_spe);
    hal_FPGA_TEST_disable_pulser();
    *wave_rest_waveform = applyATWDBaseline(atwd_waveform_pulser_spe, pedestal.data(), pedestal_subtraction);

    reverseATWDIntWaveform(atwd_waveform_pulser_spe);
    ATWD_PULSE pulse = measureATWDPulse(atwd_waveform_pulser_spe, kWindow,
                                        findATWDPeak(atwd_waveform_pulser_spe, kWindow), *wave_rest_waveform);
    *atwd_waveform_amplitude = pulse.amplitude;
    *atwd_waveform_width = pulse.width;
    *atwd_waveform_position = pulse.position;
    const uint32_t expected = expectedATWDAmplitude(pulser_amplitude_uvolt, kExpectedScale, atwd_channel);
    *atwd_expected_amplitude = expected;

    const uint32_t minWidth = atwd_channel == kLowGainChannel ? kMinWidthLowGain : kMinWidth;
    return pulse.position > kMinPosition && pulse.position <= kMaxPosition && pulse.width <= kMaxWidth &&
                   pulse.width > minWidth && pulse.amplitude > (expected >> 1) &&
                   pulse.amplitude < ((3 * expected) >> 1)
               ? 1
               : 0;
}
