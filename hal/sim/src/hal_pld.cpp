// The PLD side of the hardware access layer on the virtual board.
#include "board.h"
#include "hal/KEB_MB_pld.h"

using halsim::halBoard;

extern "C" {

void halWriteDAC(UBYTE channel, ULONG value)
{
    halBoard().writeDac(channel, value);
}
USHORT halReadADC(UBYTE channel)
{
    return halBoard().readAdc(channel);
}
void halUSleep(ULONG microseconds)
{
    halBoard().sleepUs(microseconds);
}
void halSelectAnalogMuxInput(UBYTE input)
{
    halBoard().selectMux(input);
}
void halPowerUpBase(void)
{
    halBoard().basePower(true);
}
void halPowerDownBase(void)
{
    // HvBase::power(false) drops the HV enable too, so after the next power-up the high voltage
    // has to be enabled again.
    halBoard().basePower(false);
}
void halEnableBaseHV(void)
{
    // HvBase::enableHv() enables nothing on a base without power, so halPowerUpBase() has to come
    // first.
    halBoard().baseEnableHv();
}
void halWriteActiveBaseDAC(USHORT count)
{
    // Counts are steps of 0.5 V: 3200 asks for 1600 V. HvBase::setCount() caps them at 4095.
    halBoard().baseSetHv(count);
}
USHORT halReadBaseADC(void)
{
    return halBoard().baseReadHv();
}
const char *halHVSerial(void)
{
    return halBoard().hvSerial();
}
void halEnableLEDPS(void)
{
    halBoard().ledSupply(true);
}
void halDisableLEDPS(void)
{
    halBoard().ledSupply(false);
}

}  // extern "C"
