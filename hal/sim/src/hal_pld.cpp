// The PLD side of the hardware access layer on the virtual board.
#include "board.h"
#include "hal/KEB_MB_pld.h"

using halsim::theBoard;

extern "C" {

void halWriteDAC(UBYTE channel, ULONG value)
{
    theBoard().writeDac(channel, value);
}
USHORT halReadADC(UBYTE channel)
{
    return theBoard().readAdc(channel);
}
void halUSleep(ULONG microseconds)
{
    theBoard().sleepUs(microseconds);
}
void halSelectAnalogMuxInput(UBYTE input)
{
    theBoard().selectMux(input);
}
void halPowerUpBase(void)
{
    theBoard().basePower(true);
}
void halPowerDownBase(void)
{
    theBoard().basePower(false);
}
void halEnableBaseHV(void)
{
    theBoard().baseEnableHv();
}
void halWriteActiveBaseDAC(USHORT count)
{
    theBoard().baseSetHv(count);
}
USHORT halReadBaseADC(void)
{
    return theBoard().baseReadHv();
}
const char *halHVSerial(void)
{
    return theBoard().hvSerial();
}
void halEnableLEDPS(void)
{
    theBoard().ledSupply(true);
}
void halDisableLEDPS(void)
{
    theBoard().ledSupply(false);
}

}  // extern "C"
