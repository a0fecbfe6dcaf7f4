// The flasher board's part of the hardware access layer on the virtual board.
#include "board.h"
#include "hal/KEB_MB_fb.h"

using halsim::theBoard;

extern "C" {

void hal_FB_enable(void)
{
    theBoard().flasherPower(true);
}
void hal_FB_disable(void)
{
    theBoard().flasherPower(false);
}
void hal_FB_enable_LEDs(USHORT mask)
{
    theBoard().flasherEnableLeds(mask);
}
void hal_FB_set_brightness(UBYTE level)
{
    theBoard().flasherBrightness(level);
}
void hal_FB_set_pulse_width(UBYTE level)
{
    theBoard().flasherWidth(level);
}
void hal_FB_select_mux_input(UBYTE input)
{
    theBoard().flasherMux(input);
}
const char *hal_FB_get_serial(void)
{
    return theBoard().flasherSerial();
}

}  // extern "C"
