/*
 * The main board's FPGA as the tests see it: captures of the ATWDs and the
 * FADC, the discriminator rate counters, the front-end pulser, the LED and
 * flasher triggers, the communications link and the two local-coincidence
 * registers. Part of the hardware access layer's contract (see KEB_MB_pld.h).
 */
#ifndef KEB_MB_FPGA_H
#define KEB_MB_FPGA_H

#include "hal/KEB_MB_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FPGA image types. */
typedef enum {
    KEB_HAL_FPGA_TYPE_INVALID = 0,
    KEB_HAL_FPGA_TYPE_CONFIG = 1,
    KEB_HAL_FPGA_TYPE_VELMOR = 2,
    KEB_HAL_FPGA_TYPE_ZAV_NOCOM = 3,
    KEB_HAL_FPGA_TYPE_ZAV_COM = 4,
    KEB_HAL_FPGA_TYPE_KEBAPP = 5
} KEB_HAL_FPGA_TYPES;

/* FPGA components, one bit each; a descriptor's fpgaDependencies is an OR. */
typedef enum {
    KEB_HAL_FPGA_COMP_COM_FIFO = 1,
    KEB_HAL_FPGA_COMP_COM_DP = 2,
    KEB_HAL_FPGA_COMP_DAQ = 4,
    KEB_HAL_FPGA_COMP_PULSERS = 8,
    KEB_HAL_FPGA_COMP_DISCRIMINATOR_RATE = 16,
    KEB_HAL_FPGA_COMP_LOCAL_COINC = 32,
    KEB_HAL_FPGA_COMP_FLASHER_BOARD = 64,
    KEB_HAL_FPGA_COMP_TRIGGER = 128,
    KEB_HAL_FPGA_COMP_LOCAL_CLOCK = 256,
    KEB_HAL_FPGA_COMP_SUPERNOVA = 512,
    KEB_HAL_FPGA_COMP_ALL = 1023
} KEB_HAL_FPGA_COMPONENTS;

/* Front-end pulser repetition rates (Hz in the names). */
typedef enum {
    KEB_HAL_FPGA_PULSER_RATE_78k = 0,
    KEB_HAL_FPGA_PULSER_RATE_39k = 1,
    KEB_HAL_FPGA_PULSER_RATE_19_5k = 2,
    KEB_HAL_FPGA_PULSER_RATE_9_7k = 3,
    KEB_HAL_FPGA_PULSER_RATE_4_8k = 4,
    KEB_HAL_FPGA_PULSER_RATE_2_4k = 5,
    KEB_HAL_FPGA_PULSER_RATE_1_2k = 6,
    KEB_HAL_FPGA_PULSER_RATE_0_6k = 7
} KEB_HAL_FPGA_PULSER_RATES;

/* Counting periods of the discriminator rate counters: code 0 counts over
 * 10 ms, code 1 over 100 ms. */
typedef enum { KEB_HAL_FPGA_SCALAR_10MS = 0, KEB_HAL_FPGA_SCALAR_100MS = 1 } KEB_HAL_FPGA_SCALAR_PERIODS;

/* Trigger mask bits: ATWD of DAC bank 0, ATWD of bank 4, FADC. One FADC
 * capture also sets 8. */
enum {
    KEB_HAL_TRIGGER_ATWD_A = 1,
    KEB_HAL_TRIGGER_ATWD_B = 2,
    KEB_HAL_TRIGGER_FADC = 4,
    KEB_HAL_TRIGGER_FADC_ALSO = 8
};

/* Local-coincidence registers, reached through the accessors below. */
enum {
    KEB_HAL_LC_CONTROL_REG = 0x90081018u, /* write: bits 8-11 drive the lines */
    KEB_HAL_LC_STATUS_REG = 0x9008101Cu   /* read: receiver status, bits 8-15 */
};

/* Starts a capture of the digitizers in `mask`: by the CPU at once, armed on
 * the SPE discriminator, or together with an LED flash. */
void hal_FPGA_TEST_trigger_forced(ULONG mask);
void hal_FPGA_TEST_trigger_disc(ULONG mask);
void hal_FPGA_TEST_trigger_LED(ULONG mask);

/* True (non-zero) once the capture of `mask` is complete. */
BOOLEAN hal_FPGA_TEST_readout_done(ULONG mask);

/* Waits for the capture of `mask` and copies its samples: `atwd_count`
 * samples into each non-null buffer of the two ATWD groups (channels 0-3 of
 * the first chip, then of the second), each channel its own, and
 * `fadc_count` samples into `fadc`. Only the digitizers in `mask` are read:
 * buffers of the others, and null buffers, are untouched. Returns 0 when the
 * capture arrived, non-zero on time-out (every buffer then untouched). */
int32_t hal_FPGA_TEST_readout(short *atwd0_ch0, short *atwd0_ch1, short *atwd0_ch2, short *atwd0_ch3, short *atwd1_ch0,
                              short *atwd1_ch1, short *atwd1_ch2, short *atwd1_ch3, ULONG atwd_count, short *fadc,
                              ULONG fadc_count, ULONG mask);

/* Drops a pending (armed, not completed) trigger. */
void hal_FPGA_TEST_clear_trigger(void);

/* Front-end test pulser on, off, and its rate code. */
void hal_FPGA_TEST_enable_pulser(void);
void hal_FPGA_TEST_disable_pulser(void);
void hal_FPGA_TEST_set_pulser_rate(ULONG rate_code);

/* Counting period of the rate counters (KEB_HAL_FPGA_SCALAR_PERIODS). */
void hal_FPGA_TEST_set_scalar_period(ULONG period_code);

/* Discriminator counts of the last complete counting period. */
int32_t hal_FPGA_TEST_get_spe_rate(void);
int32_t hal_FPGA_TEST_get_mpe_rate(void);

/* Discriminator deadtime, in counts of the FPGA's clock. */
void hal_FPGA_TEST_set_deadtime(ULONG count);

/* Delay code between an LED flash and the ATWD capture. */
void hal_FPGA_TEST_set_atwd_LED_delay(ULONG delay_code);

/* Connects the on-board LED to the trigger path. */
void hal_FPGA_TEST_enable_LED(void);

/* Flasher-board triggering on, off. */
void hal_FPGA_TEST_start_FB_flashing(void);
void hal_FPGA_TEST_stop_FB_flashing(void);

/* Communications link, one message at a time; a message body holds at most
 * 4096 bytes.
 *
 * `receive` waits for the next message and fills `*type`, `*length` and
 * `*length` bytes of `buffer` (the caller's 4096 bytes), then returns 0. Otherwise
 * it delivers nothing: `*type` and `buffer` are untouched, and
 *   -1  nothing arrived, `*length` 0. On the module receive blocks until a
 *       message comes; on the host (the virtual board, the recording fake)
 *       it returns instead of blocking.
 *   -2  a null argument; nothing written, no message taken.
 *   -3  the message is longer than 4096 bytes, `*length` 0: it is refused
 *       and dropped, never cut; the next receive takes the next message.
 *
 * `send` sends `length` bytes of `buffer` as one message and returns 0;
 * -2, nothing sent, for a length below 0 or above 4096, or a null buffer
 * with a length above 0. */
int32_t hal_FPGA_TEST_receive(int32_t *type, int32_t *length, char *buffer);
int32_t hal_FPGA_TEST_send(int32_t type, int32_t length, const char *buffer);

/* Plain 32-bit accesses to FPGA registers (the local-coincidence control
 * and status registers). */
void hal_FPGA_write_register(ULONG address, ULONG value);
ULONG hal_FPGA_read_register(ULONG address);

#ifdef __cplusplus
}
#endif

#endif
