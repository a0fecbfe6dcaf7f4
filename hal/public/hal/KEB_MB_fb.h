/*
 * The optional flasher board: twelve LEDs with a common brightness and pulse
 * width, and a multiplexer that routes one LED's current to the main board.
 * Part of the hardware access layer's contract (see KEB_MB_pld.h).
 */
#ifndef KEB_MB_FB_H
#define KEB_MB_FB_H

#include "hal/KEB_MB_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flasher multiplexer inputs: value n (1-12) selects LED n. */
typedef enum {
    KEB_FB_MUX_DISABLE = 0,
    KEB_FB_MUX_LED_1 = 1,
    KEB_FB_MUX_LED_2 = 2,
    KEB_FB_MUX_LED_3 = 3,
    KEB_FB_MUX_LED_4 = 4,
    KEB_FB_MUX_LED_5 = 5,
    KEB_FB_MUX_LED_6 = 6,
    KEB_FB_MUX_LED_7 = 7,
    KEB_FB_MUX_LED_8 = 8,
    KEB_FB_MUX_LED_9 = 9,
    KEB_FB_MUX_LED_10 = 10,
    KEB_FB_MUX_LED_11 = 11,
    KEB_FB_MUX_LED_12 = 12,
    KEB_FB_MUX_PULSE = 13
} KEB_FB_MUX_INPUTS;

/* Flasher board power on, off. */
void hal_FB_enable(void);
void hal_FB_disable(void);

/* Enables the LEDs of `mask`: bit n is LED n+1. */
void hal_FB_enable_LEDs(USHORT mask);

/* Common brightness and pulse width, 8-bit levels. */
void hal_FB_set_brightness(UBYTE level);
void hal_FB_set_pulse_width(UBYTE level);

/* Routes the current of one LED (KEB_FB_MUX_INPUTS) out. */
void hal_FB_select_mux_input(UBYTE input);

/* Identification of the flasher board: NUL-terminated text owned by the
 * layer, valid until the next call. */
const char *hal_FB_get_serial(void);

#ifdef __cplusplus
}
#endif

#endif
