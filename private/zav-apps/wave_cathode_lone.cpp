/*
 * ATWD PMT SPE test. With the PMT base at the low voltage, the SPE
 * threshold search sets the discriminator where it starts to count the
 * tube's own pulses; a pedestal is averaged over forced captures; the base
 * goes to the high voltage, settles for 2 s and is read back; loop_count
 * captures on the discriminator are averaged, the pedestal optionally taken
 * out (baseline 100), and the reversed average is analysed over the whole
 * record. Passes when the peak position lies in 3..9, the width at half
 * maximum in 8..10 samples, and the read-back strictly inside 0.95..1.05 of
 * the high voltage. "atwd_ch0_clamp" is accepted and not used.
 */
#include "wave_cathode_lone_entry.h"
#include "waveKit.h"

#include <vector>

namespace {

/* Verdict: kMinPosition < position <= kMaxPosition, kMinWidth < width <=
 * kMaxWidth, and the read-back inside hvReadbackInWindow. */
constexpr uint32_t kMinPosition = 2;
constexpr uint32_t kMaxPosition = 9;
constexpr uint32_t kMinWidth = 7;
constexpr uint32_t kMaxWidth = 10;

/* The whole reversed record takes part in the analysis. */
constexpr ATWD_WINDOW kWindow = {ATWD_SAMPLES - 1, -1, -1};
/* Settling of the base at the high voltage before it is read back. */
constexpr ULONG kSettleUs = 2000000;
/* Expected height: the high voltage x 40 / 5000 counts on channel 0. */
constexpr double kExpectedScale = 40.0;

struct Outputs {
    uint32_t *real_hv_output;
    uint32_t *triggerable_spe_dac;
    uint32_t *wave_rest_waveform;
    uint32_t *atwd_waveform_width;
    uint32_t *atwd_waveform_amplitude;
    uint32_t *atwd_waveform_position;
    uint32_t *atwd_expected_amplitude;
    uint32_t *atwd_waveform_pmt_spe;
};

/* A refused run: every output 0, the reason in the error holder. */
BOOLEAN refuse(const Outputs &out, BOOLEAN reason)
{
    for (uint32_t *scalar :
         {out.real_hv_output, out.triggerable_spe_dac, out.wave_rest_waveform, out.atwd_waveform_width,
          out.atwd_waveform_amplitude, out.atwd_waveform_position, out.atwd_expected_amplitude})
        *scalar = 0;
    clearATWDWaveform(out.atwd_waveform_pmt_spe);
    return reason;
}

}  // namespace

BOOLEAN wave_cathode_loneInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Refused before the board is touched (every output 0, the reason in the
 * error holder): loop_count or n_pedestal_waveforms 0, atwd_channel above 3.
 * A failed threshold search or a prescan capture that never completes
 * powers the base down and fails; triggerable_spe_dac then holds what the
 * search stored and no other output is written. */
BOOLEAN wave_cathode_loneEntry(ZAV_DESCRIPTOR *, uint32_t atwd_sampling_speed_dac, uint32_t atwd_ramp_top_dac,
                               uint32_t atwd_ramp_bias_dac, uint32_t atwd_analog_ref_dac, uint32_t wave_floor_dac,
                               uint32_t, uint32_t atwd_chip_a_or_b, uint32_t atwd_channel, uint32_t pmt_hv_low_volt,
                               uint32_t pmt_hv_high_volt, BOOLEAN pedestal_subtraction, uint32_t n_pedestal_waveforms,
                               uint32_t loop_count, uint32_t *real_hv_output, uint32_t *triggerable_spe_dac,
                               uint32_t *wave_rest_waveform, uint32_t *atwd_waveform_width,
                               uint32_t *atwd_waveform_amplitude, uint32_t *atwd_waveform_position,
                               uint32_t *atwd_expected_amplitude, uint32_t *atwd_waveform_pmt_spe)
{
    const Outputs out{real_hv_output,          triggerable_spe_dac,    wave_rest_waveform,      atwd_waveform_width,
                      atwd_waveform_amplitude, atwd_waveform_position, atwd_expected_amplitude, atwd_waveform_pmt_spe};
    if (loop_count == 0) return refuse(out, refuseCountBelow("wave_cathode_lone", "loop_count", 1));
    if (n_pedestal_waveforms == 0) return refuse(out, refuseCountBelow("wave_cathode_lone", "n_pedestal_waveforms", 1));
    if (atwd_channel >= ATWD_CHANNELS)
        return refuse(out, refuseRun("wave_cathode_lone", "atwd_channel must be a channel slot 0 to 3"));

    ATWD_CHIP chip = selectATWDChip(atwd_chip_a_or_b);
    loadATWDDACs(chip, atwd_sampling_speed_dac, atwd_ramp_top_dac, atwd_ramp_bias_dac, atwd_analog_ref_dac,
                 wave_floor_dac);
    halPowerDownBase();
    halPowerUpBase();
    halEnableBaseHV();
    setBaseVolts(pmt_hv_low_volt);

    // The search sees only the tube's own pulses: no pulser.
    if (scanSPE(static_cast<int32_t>(wave_floor_dac), triggerable_spe_dac, 0) != 0) {
        halPowerDownBase();
        return 0;
    }
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, *triggerable_spe_dac);
    if (prescanATWD(chip.triggerMask) != 0) {
        halPowerDownBase();
        return 0;
    }

    // One capture buffer for the pedestal and the signal captures.
    std::vector<short> capture(ATWD_SAMPLES, 0);
    std::vector<uint32_t> pedestal(ATWD_SAMPLES, 0);
    averageATWDCaptures(chip.triggerMask, ATWD_TRIGGER_FORCED, atwd_channel, n_pedestal_waveforms, capture.data(),
                        pedestal.data());

    halEnableBaseHV();
    setBaseVolts(pmt_hv_high_volt);
    halUSleep(kSettleUs);
    *real_hv_output = readBaseVolts();

    averageATWDCaptures(chip.triggerMask, ATWD_TRIGGER_SPE, atwd_channel, loop_count, capture.data(),
                        atwd_waveform_pmt_spe);
    *wave_rest_waveform = applyATWDBaseline(atwd_waveform_pmt_spe, pedestal.data(), pedestal_subtraction);
    halPowerDownBase();

    reverseATWDIntWaveform(atwd_waveform_pmt_spe);
    ATWD_PULSE pulse = measureATWDPulse(atwd_waveform_pmt_spe, kWindow, findATWDPeak(atwd_waveform_pmt_spe, kWindow),
                                        *wave_rest_waveform);
    *atwd_waveform_amplitude = pulse.amplitude;
    *atwd_waveform_width = pulse.width;
    *atwd_waveform_position = pulse.position;
    *atwd_expected_amplitude = expectedATWDAmplitude(pmt_hv_high_volt, kExpectedScale, atwd_channel);

    return pulse.position > kMinPosition && pulse.position <= kMaxPosition && pulse.width > kMinWidth &&
                   pulse.width <= kMaxWidth && hvReadbackInWindow(*real_hv_output, pmt_hv_high_volt) != 0
               ? 1
               : 0;
}
