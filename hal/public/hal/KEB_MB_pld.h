/*
 * Main-board peripherals behind the PLD: DACs, the slow-control ADC, the
 * analog multiplexer, the PMT high-voltage base and the LED supply.
 *
 * This header is the contract of the hardware access layer. Backends (the
 * virtual board, the recording fake, the real board) define these functions
 * and nothing else; test code includes only these headers.
 */
#ifndef KEB_MB_PLD_H
#define KEB_MB_PLD_H

#include "hal/KEB_MB_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DAC channels. Channels 0-7 are 12-bit (4096 counts for 5 V at the pedestal
 * DAC); 8, 9 (discriminator thresholds), 10 (FADC reference) and 15 are
 * 10-bit. Channels 0-2 and 4-6 are the two ATWD banks (trigger bias, ramp
 * top, ramp rate). */
typedef enum {
    KEB_HAL_DAC_ATWD0_TRIGGER_BIAS = 0,
    KEB_HAL_DAC_ATWD0_RAMP_TOP = 1,
    KEB_HAL_DAC_ATWD0_RAMP_RATE = 2,
    KEB_HAL_DAC_ATWD_ANALOG_REF = 3,
    KEB_HAL_DAC_ATWD1_TRIGGER_BIAS = 4,
    KEB_HAL_DAC_ATWD1_RAMP_TOP = 5,
    KEB_HAL_DAC_ATWD1_RAMP_RATE = 6,
    KEB_HAL_DAC_PMT_FE_PEDESTAL = 7,
    KEB_HAL_DAC_MULTIPLE_SPE_THRESH = 8,
    KEB_HAL_DAC_SINGLE_SPE_THRESH = 9,
    KEB_HAL_DAC_FAST_ADC_REF = 10,
    KEB_HAL_DAC_INTERNAL_PULSER = 11,
    KEB_HAL_DAC_LED_BRIGHTNESS = 12,
    KEB_HAL_DAC_FE_AMP_LOWER_CLAMP = 13,
    KEB_HAL_DAC_FL_REF = 14,
    KEB_HAL_DAC_MUX_BIAS = 15
} KEB_HAL_DAC_CHANNELS;

/* Slow-control ADC channels. */
typedef enum {
    KEB_HAL_ADC_VOLTAGE_SUM = 0,
    KEB_HAL_ADC_5V_POWER_SUPPLY = 1,
    KEB_HAL_ADC_PRESSURE = 2,
    KEB_HAL_ADC_5V_CURRENT = 3,
    KEB_HAL_ADC_3_3V_CURRENT = 4,
    KEB_HAL_ADC_2_5V_CURRENT = 5,
    KEB_HAL_ADC_1_8V_CURRENT = 6,
    KEB_HAL_ADC_MINUS_5V_CURRENT = 7,
    KEB_HAL_ADC_DISC_ONESPE = 8,
    KEB_HAL_ADC_1_8V_POWER_SUPPLY = 9,
    KEB_HAL_ADC_2_5V_POWER_SUPPLY = 10,
    KEB_HAL_ADC_3_3V_POWER_SUPPLY = 11,
    KEB_HAL_ADC_DISC_MULTISPE = 12,
    KEB_HAL_ADC_FADC_0_REF = 13,
    KEB_HAL_ADC_SINGLELED_HV = 14,
    KEB_HAL_ADC_ATWDA_TRIGGER_BIAS_CURRENT = 15,
    KEB_HAL_ADC_ATWDA_RAMP_TOP_VOLTAGE = 16,
    KEB_HAL_ADC_ATWDA_RAMP_BIAS_CURRENT = 17,
    KEB_HAL_ADC_ANALOG_REF = 18,
    KEB_HAL_ADC_ATWDB_TRIGGER_BIAS_CURRENT = 19,
    KEB_HAL_ADC_ATWDB_RAMP_TOP_VOLTAGE = 20,
    KEB_HAL_ADC_ATWDB_RAMP_BIAS_CURRENT = 21,
    KEB_HAL_ADC_PEDESTAL = 22,
    KEB_HAL_ADC_FE_TEST_PULSE_AMPL = 23
} KEB_HAL_ADC_CHANNELS;

/* Inputs of the analog multiplexer, seen on ATWD channel 3. */
typedef enum {
    KEB_HAL_MUX_OSC_OUTPUT = 0,
    KEB_HAL_MUX_40MHZ_SQUARE = 1,
    KEB_HAL_MUX_PMT_LED_CURRENT = 2,
    KEB_HAL_MUX_FLASHER_LED_CURRENT = 3,
    KEB_HAL_MUX_UPPER_LOCAL_COINCIDENCE = 4,
    KEB_HAL_MUX_LOWER_LOCAL_COINCIDENCE = 5,
    KEB_HAL_MUX_COMM_ADC_INPUT = 6,
    KEB_HAL_MUX_FE_PULSER = 7
} KEB_HAL_MUX_INPUTS;

/* Sets DAC `channel` to `value` counts. A value beyond the channel's width
 * loads its low bits (the serial part keeps the last bits shifted in): 4096
 * on a 12-bit channel loads 0, 2231 on a 10-bit threshold loads 183. */
void halWriteDAC(UBYTE channel, ULONG value);

/* Reads one slow-control ADC channel: a 16-bit count. */
USHORT halReadADC(UBYTE channel);

/* Blocks for `microseconds`. */
void halUSleep(ULONG microseconds);

/* Routes multiplexer input `input` to ATWD channel 3. */
void halSelectAnalogMuxInput(UBYTE input);

/* PMT base power on, off; high voltage enabled (follows the set point). */
void halPowerUpBase(void);
void halPowerDownBase(void);
void halEnableBaseHV(void);

/* High-voltage set point in counts of 0.5 V. */
void halWriteActiveBaseDAC(USHORT count);

/* High-voltage readback in counts of 0.5 V. */
USHORT halReadBaseADC(void);

/* Identification of the high-voltage base: a NUL-terminated text owned by
 * the layer, valid until the next call. */
const char *halHVSerial(void);

/* On-board LED power supply on, off. */
void halEnableLEDPS(void);
void halDisableLEDPS(void);

#ifdef __cplusplus
}
#endif

#endif
