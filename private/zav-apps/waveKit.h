/*
 * Digitizer utilities shared by the ATWD tests: chip and trigger selection,
 * the capture and summing of one channel, sample-order reversal, the prescan
 * warm-up, forced-trigger averaging, the pedestal-pattern verdict, the
 * refusal of unusable inputs, the discriminator threshold conversions, the
 * pulser rate table and the SPE threshold search; for the ATWD signal tests
 * the pedestal subtraction, the peak and half-maximum analysis of an
 * averaged pulse, its expected height, and the PMT base's set point,
 * read-back and window; the FADC captures, the FADC baseline and the pulse
 * analysis and verdict the FADC pulser tests share; and what the flasher
 * board tests share (their set-up, pedestal, LED current, half-height width
 * and line fit).
 */
#ifndef WAVEKIT_H
#define WAVEKIT_H

#include "hal/KEB_MB_fb.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Samples per ATWD channel: the size of every ATWD buffer and capture. */
#define ATWD_SAMPLES 128
/* Channels per chip, 0 to 3: three gains of the signal and the multiplexer. */
#define ATWD_CHANNELS 4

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

/* What launches an ATWD capture. */
typedef enum {
    ATWD_TRIGGER_FORCED = 0,
    ATWD_TRIGGER_SPE = 1, /* the SPE discriminator, armed */
} ATWD_TRIGGER;

/* An ATWD test's "atwd_trig_forced_or_spe": 0 forced, any other value SPE. */
ATWD_TRIGGER selectATWDTrigger(uint32_t atwd_trig_forced_or_spe);

/* One capture of `channel`: the trigger call for `trigger`, then the readout
 * (readoutATWDChannel), with no completion poll between them. Returns the
 * readout's status. */
int32_t captureATWDChannel(ULONG trigger_mask, ATWD_TRIGGER trigger, uint32_t channel, short *samples);

/* Zeroes `sum` (128 values), then adds `count` captures of `channel` to it,
 * each sample widened with its sign, in unsigned 32-bit arithmetic and
 * readout order. */
void sumATWDCaptures(ULONG trigger_mask, ATWD_TRIGGER trigger, uint32_t channel, uint32_t count, uint32_t *sum);

/* sumATWDCaptures read through the caller's capture buffer `samples` (128):
 * a readout that times out leaves the buffer as the last capture left it,
 * and that is what is added. */
void sumATWDCapturesIn(ULONG trigger_mask, ATWD_TRIGGER trigger, uint32_t channel, uint32_t count, short *samples,
                       uint32_t *sum);

/* The signed sum of one capture's 128 samples. */
int32_t sumATWDSamples(const short *samples);

/* Divides each of the 128 values by `count` (at least 1), unsigned, the
 * remainder dropped. */
void divideATWDWaveform(uint32_t *waveform, uint32_t count);

/* Sets the 128 values to 0. */
void clearATWDWaveform(uint32_t *waveform);

void reverseATWDWaveform(short *waveform);
void reverseATWDIntWaveform(uint32_t *waveform);

/* Completion polls allowed per prescan capture: far more than a healthy
 * digitizer needs, few enough that a dead one ends the wait promptly. */
#define PRESCAN_POLL_LIMIT 100000

/* Completion polls allowed for a capture that waits on a pulse (a dark pulse
 * of the PMT, a flash): about a second of polling at half a microsecond a
 * poll, where a healthy board's pulse comes within milliseconds; a dead
 * tube or discriminator ends the wait instead of hanging the test. */
#define CAPTURE_POLL_LIMIT 2000000

/* Polls readout_done of `trigger_mask` without pause until the capture is
 * complete: 0 then; 1 when it still is not after `poll_limit` polls. */
int32_t waitATWDCapture(ULONG trigger_mask, uint32_t poll_limit);

/* After a trigger call: waits for the capture (CAPTURE_POLL_LIMIT polls),
 * then reads `channel` into `samples` (readoutATWDChannel). 0 when the
 * samples arrived; when the capture did not complete or the readout timed
 * out, leaves a message in the error holder and returns 1. */
int32_t collectATWDCapture(ULONG trigger_mask, uint32_t channel, short *samples);

/* Eight forced captures, each waited for and followed by 1 ms. Returns 0
 * when all eight completed; when one does not complete within
 * PRESCAN_POLL_LIMIT polls, stops there, leaves a message in the error
 * holder and returns 1. */
int32_t prescanATWD(ULONG trigger_mask);

/* Average of loop_count forced captures of `channel`, reversed. A
 * loop_count below 1 takes no capture and leaves `waveform` all 0. */
void getSummedWaveform(int32_t loop_count, ULONG trigger_mask, int32_t channel, uint32_t *waveform);

/* Minimum and maximum of a 128-value pattern, both starting at element 0. */
void atwdPatternExtremes(const uint32_t *pattern, uint32_t *minimum, uint32_t *maximum);

/* The verdict on an averaged pedestal pattern (wave_floor, wave_floor_lone):
 * stores maximum - minimum in *amplitude; 1 (pass) when no value is 0, none
 * exceeds 1022 and the amplitude is at most 59 counts. */
BOOLEAN judgeATWDPedestal(const uint32_t *pattern, uint32_t *amplitude);

/* Refuses a run before it touches the board: leaves "<test>: <reason>" in
 * the error holder, for the runner to show why, and returns 0 (fail). The
 * caller sets its outputs as it documents. */
BOOLEAN refuseRun(const char *test, const char *reason);

/* refuseRun for a count input below the least the test can work with:
 * "<test>: <input> must be at least <minimum>". */
BOOLEAN refuseCountBelow(const char *test, const char *input, uint32_t minimum);

/* An operator's threshold input in microvolts. The runner carries a negative
 * entry (down to "-5000") as its 32-bit two's complement, so the value is
 * read back as signed: 4294962296 is -5000 uV. */
float thresholdInputUVolt(uint32_t value);

/* The SPE threshold for `uvolt_input` (thresholdInputUVolt) above the
 * pedestal setting: converted with speUVoltToDAC, stored in *threshold_dac
 * and loaded into KEB_HAL_DAC_SINGLE_SPE_THRESH. */
void loadSPEThresholdUVolt(uint32_t uvolt_input, uint32_t wave_floor_dac, uint32_t *threshold_dac);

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

/* Sums `count` captures of `channel` through the capture buffer `samples`
 * (sumATWDCapturesIn) and divides them by `count` (at least 1): the average
 * in readout order. */
void averageATWDCaptures(ULONG trigger_mask, ATWD_TRIGGER trigger, uint32_t channel, uint32_t count, short *samples,
                         uint32_t *average);

/* Baseline of a waveform whose pedestal is taken out. */
#define ATWD_SUBTRACTED_BASELINE 100

/* `value` less `pedestal` plus ATWD_SUBTRACTED_BASELINE, signed; 0 when
 * that is negative. */
uint32_t atwdPedestalSubtracted(uint32_t value, uint32_t pedestal);

/* The baseline of an averaged waveform. With `subtract`, each of the 128
 * values becomes atwdPedestalSubtracted(value, pedestal) and the baseline is
 * ATWD_SUBTRACTED_BASELINE; without, the waveform stays and the baseline is
 * the pedestal's 128 values summed and divided by 128 (unsigned,
 * truncating). Returns the baseline. */
uint32_t applyATWDBaseline(uint32_t *waveform, const uint32_t *pedestal, BOOLEAN subtract);

/* The indices of a reversed waveform a pulse is sought in: 0..last, less
 * skipFrom..skipTo (both -1 when nothing is skipped). */
typedef struct {
    int32_t last;
    int32_t skipFrom;
    int32_t skipTo;
} ATWD_WINDOW;

/* Index of the highest value of the window (unsigned, strictly greater:
 * the first of equal maxima), starting from index 0. */
int32_t findATWDPeak(const uint32_t *waveform, ATWD_WINDOW window);

/* A pulse's figures: height above the baseline (unsigned, wrapping when
 * the peak lies below it), width at half maximum in samples, peak index
 * plus one. */
typedef struct {
    uint32_t amplitude;
    uint32_t width;
    uint32_t position;
} ATWD_PULSE;

/* The pulse at index `peak` over `baseline`: half maximum h = (amplitude
 * >> 1) + baseline; the right edge is the first index from the peak up to
 * window.last, the left edge the first from the peak down to 0, whose value
 * is below h (skipped indices passed over); 127 and 0 when there is none.
 * The width is right edge - left edge. */
ATWD_PULSE measureATWDPulse(const uint32_t *waveform, ATWD_WINDOW window, int32_t peak, uint32_t baseline);

/* The peak height an ATWD channel is expected to show: input x scale /
 * 5000.0 / 8^channel in double precision, in that order, truncated. */
uint32_t expectedATWDAmplitude(uint32_t input, double scale, uint32_t atwd_channel);

/* Sets the PMT base's high voltage to `volts` (the base counts half-volts). */
void setBaseVolts(uint32_t volts);

/* The base's high voltage read back, in volts (its half-volt count >> 1). */
uint32_t readBaseVolts(void);

/* 1 when `real_volts` lies strictly between 0.95 and 1.05 times `set_volts`,
 * both products in double precision: at 1200 V, 1141 and 1259 pass, 1140
 * and 1260 fail. */
BOOLEAN hvReadbackInWindow(uint32_t real_volts, uint32_t set_volts);

/* Samples of an FADC capture: the size of every FADC buffer and readout. */
#define FADC_SAMPLES 512

/* One FADC readout in the FADC tests' form: eight null ATWD buffers, ATWD
 * count 0, `samples` (512), FADC count 512, trigger mask 4. Returns the
 * readout's status (0 when the capture arrived). */
int32_t readoutFADC(short *samples);

/* A CPU-forced FADC capture (mask 4) read at once, with no completion poll.
 * Returns the readout's status. */
int32_t captureFADCForced(short *samples);

/* The mean of one capture's 512 samples: their sum divided by 512 in
 * unsigned 32-bit arithmetic, the remainder dropped. */
uint32_t fadcCaptureMean(const short *samples);

/* The FADC baseline of the pulser tests: ten forced captures into
 * `samples`, the sum of their means divided by 10 (remainder dropped). The
 * readouts' statuses are not examined. */
uint32_t measureFADCBaseline(short *samples);

/* Adds the 512 samples, widened with their sign, to `sum`. */
void addFADCCapture(int32_t *sum, const short *samples);

/* The averaged pulse of `count` (at least 1) summed captures, shifted so
 * that `baseline` reads 100: a = sum / count in unsigned division, then 0
 * when a + 100 < baseline, else a - baseline + 100. */
void averageFADCPulse(const int32_t *sum, uint32_t count, uint32_t baseline, uint32_t *waveform);

/* A pulse on an averaged waveform whose baseline reads 100. */
typedef struct {
    uint32_t amplitude; /* peak - 100, 0 when the peak is not above 100 */
    uint32_t width;     /* end - start at half height (see measureFADCPulse) */
    uint32_t position;  /* index of the first of the highest samples */
} FADC_PULSE;

/* Peak: the first of the highest of the 512 values, searched from value 0
 * at index 0. Half height h = amplitude / 2 + 100. End: the first index
 * from the peak up whose value is below h, 512 when none is; start: the
 * first index from the peak down to 1 whose value is below h, 1 when none
 * is or the peak is at 0 (index 0 is never examined). Width = end - start
 * in unsigned arithmetic: k samples at or above h between two below make
 * k + 1. */
FADC_PULSE measureFADCPulse(const uint32_t *waveform);

/* Outputs of a run that measured no pulse: height, width and position 0;
 * and a waveform of 512 zeros. */
void clearFADCPulse(uint32_t *amplitude, uint32_t *width, uint32_t *position);
void clearFADCWaveform(uint32_t *waveform);

/* The pulser DAC count of the FADC pulser tests: 25 counts per 5000 uV
 * (unsigned 32-bit, remainder dropped). */
uint32_t fadcPulserDAC(uint32_t pulser_amplitude_uvolt);

/* The height expected of a pulser pulse: 8 counts per 5000 uV (unsigned
 * 32-bit, remainder dropped). */
uint32_t expectedFADCHeight(uint32_t pulser_amplitude_uvolt);

/* The FADC pulser tests' verdict, in this order: position 6 to 9; height
 * within expected / 2 of expectedFADCHeight (signed difference); width 3
 * to 5. 1 when all hold. */
BOOLEAN judgeFADCPulse(FADC_PULSE pulse, uint32_t pulser_amplitude_uvolt);

/* ---- Flasher board tests ---- */

#define FLASHER_LEDS 12

/* Working storage of a flasher test, obtained at once. */
typedef struct {
    int32_t pedestal[ATWD_SAMPLES];
    short channel[ATWD_SAMPLES];
    int32_t current[FLASHER_LEDS][ATWD_SAMPLES];
} FLASHER_STORAGE;

/* The start the flasher tests share: the PMT base off, the flasher board
 * on, its identification text copied into `id` (at most id_size - 1
 * characters and a terminator), the DACs (the chip's sampling speed, ramp
 * top 2097, ramp rate 2800, analog reference 2048, pedestal 1925, flasher
 * reference 450), the flash-to-capture delay code and the multiplexer on
 * the flasher's LED current; then the current channel's (3) pedestal: a
 * prescan and 100 forced captures summed and divided by 100 (signed,
 * truncating). 0 when done; when a capture never completed, the flasher
 * board off and 1. */
int32_t startFlasherRun(ATWD_CHIP chip, uint32_t sampling_speed, uint32_t led_delay, char *id, size_t id_size,
                        FLASHER_STORAGE *storage);

/* The current of LED index `led` (0-11) at the board's present settings:
 * clears its buffer, starts flashing, prescans, adds `count` LED-triggered
 * captures less the pedestal, divides by `count` (at least 1; signed,
 * truncating) and stops flashing. 0 when done; when a capture never
 * completed, flashing stopped, the flasher board off and 1. */
int32_t averageFlasherCurrent(ULONG trigger_mask, uint32_t count, int led, FLASHER_STORAGE *storage);

/* Width at half height over the 128 amplitudes: the first sample strictly
 * above `half` is the rise (one at sample 0 leaves the rise at 0 and the
 * search goes on); the first later sample strictly below `half` ends the
 * pulse, width = that sample - rise. A pulse still above half height at
 * the record's end reaches to it: width 128 - rise. No rise: width 0.
 * Stores the rise in *rise. */
int32_t halfHeightWidth(const float *amplitude, double half, int32_t *rise);

/* Per sample, the sum over the twelve LEDs of (current + 1024), divided by
 * 12 (unsigned, truncating). */
void averageFlasherLeds(const FLASHER_STORAGE *storage, uint32_t *led_avg_current);

/* Least-squares line through `pts` integer points: sums in signed 32-bit
 * integers, divisions in single precision; slope *m, intercept *b and r
 * squared *rsqr. No guard against a zero denominator (infinite or not a
 * number then). */
void linearFitInt(const int32_t *x, const int32_t *y, int32_t pts, float *m, float *b, float *rsqr);

#ifdef __cplusplus
}
#endif

#endif
