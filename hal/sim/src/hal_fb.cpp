// The flasher board's part of the hardware access layer on the virtual board.
#include "board.h"
#include "hal/KEB_MB_fb.h"

using halsim::halBoard;

extern "C" {

void hal_FB_enable(void)
{
    halBoard().flasherPower(true);
}
void hal_FB_disable(void)
{
    halBoard().flasherPower(false);
}
void hal_FB_enable_LEDs(USHORT mask)
{
    halBoard().flasherEnableLeds(mask);
}
void hal_FB_set_brightness(UBYTE level)
{
    halBoard().flasherBrightness(level);
}
void hal_FB_set_pulse_width(UBYTE level)
{
    halBoard().flasherWidth(level);
}
void hal_FB_select_mux_input(UBYTE input)
{
    halBoard().flasherMux(input);
}
const char *hal_FB_get_serial(void)
{
    return halBoard().flasherSerial();
}

}  // extern "C"
