/*
 * Digitizer utilities shared by the ATWD tests: chip selection, sample-order
 * reversal, the prescan warm-up, forced-trigger averaging, the discriminator
 * threshold conversions, the pulser rate table and the SPE threshold search.
 */
#ifndef WAVEKIT_H
#define WAVEKIT_H

#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Samples per ATWD channel: the size of every ATWD buffer and capture. */
#define ATWD_SAMPLES 128

/* The chip an ATWD test's "atwd_chip_a_or_b" selects: chip A (DAC bank 0,
 * trigger mask 1) when non-zero, chip B (bank 4, mask 2) when 0. */
typedef struct {
    UBYTE dacBase;
    ULONG triggerMask;
} ATWD_CHIP;

ATWD_CHIP selectATWDChip(uint32_t atwd_chip_a_or_b);

/* Loads an ATWD test's DACs in the shared order: sampling speed, ramp top,
 * ramp bias into the chip's bank, then the analog reference (3) and the
 * front-end pedestal (7). */
void loadATWDDACs(ATWD_CHIP chip, uint32_t sampling_speed, uint32_t ramp_top, uint32_t ramp_bias, uint32_t analog_ref,
                  uint32_t pedestal);

/* One ATWD capture of `channel` (0-3) in the shared readout form: the channel
 * slot of both chip groups points at `samples` (128), no FADC. Returns the
 * readout's status (0 when the capture arrived); a channel above 3 reads
 * nothing and returns -1. */
int32_t readoutATWDChannel(ULONG trigger_mask, uint32_t channel, short *samples);

void reverseATWDWaveform(short *waveform);
void reverseATWDIntWaveform(uint32_t *waveform);

/* Completion polls allowed per prescan capture: far more than a healthy
 * digitizer needs, few enough that a dead one ends the wait promptly. */
#define PRESCAN_POLL_LIMIT 100000

/* Eight forced captures, each waited for and followed by 1 ms. Returns 0
 * when all eight completed; when one does not complete within
 * PRESCAN_POLL_LIMIT polls, stops there, leaves a message in the error
 * holder and returns 1. */
int32_t prescanATWD(ULONG trigger_mask);

/* Average of loop_count forced captures of `channel`, reversed. A
 * loop_count below 1 takes no capture and leaves `waveform` all 0. */
void getSummedWaveform(int32_t loop_count, ULONG trigger_mask, int32_t channel, uint32_t *waveform);

/* An operator's threshold input in microvolts. The runner carries a negative
 * entry (down to "-5000") as its 32-bit two's complement, so the value is
 * read back as signed: 4294962296 is -5000 uV. */
float thresholdInputUVolt(uint32_t value);

/* Threshold conversions between microvolts above the pedestal and DAC counts. */
int32_t speDACNominal(float disc_mv, int32_t pedestal_dac);
int32_t speUVoltToDAC(float uv, int32_t pedestal_dac);
int32_t mpeUVoltToDAC(float uv, int32_t pedestal_dac);
float speDACToUVolt(int32_t dac, int32_t pedestal_dac);
float mpeDACToUVolt(int32_t dac, int32_t pedestal_dac);

/* The front-end pulser's rates. */
typedef struct {
    KEB_HAL_FPGA_PULSER_RATES val;
    float rate;
} PULSER_RATE;
extern const PULSER_RATE pulserRates[8];

/* The table entry nearest `repetition_rate` Hz; either pointer may be null. */
void lookupPulserRate(int32_t repetition_rate, KEB_HAL_FPGA_PULSER_RATES *rate, uint32_t *hz);

/* SPE threshold search: 0 when a threshold was found (in *ret), 1 when not. */
int32_t scanSPE(int32_t wave_floor_dac, uint32_t *ret, int32_t use_pulser);
int32_t upper_extreme_rate(int32_t nominal);
int32_t lower_extreme_rate(int32_t nominal);

#ifdef __cplusplus
}
#endif

#endif
