// The FPGA side of the hardware access layer on the virtual board.
#include "board.h"
#include "hal/KEB_MB_fpga.h"

using halsim::halBoard;
using halsim::theBoard;

extern "C" {

void hal_FPGA_TEST_trigger_forced(ULONG mask)
{
    halBoard().triggerForced(mask);
}
void hal_FPGA_TEST_trigger_disc(ULONG mask)
{
    halBoard().triggerDisc(mask);
}
void hal_FPGA_TEST_trigger_LED(ULONG mask)
{
    halBoard().triggerLed(mask);
}
BOOLEAN hal_FPGA_TEST_readout_done(ULONG mask)
{
    // Turns the board's answer into exactly 1 or 0 for C callers.
    return halBoard().readoutDone(mask) ? 1 : 0;
}

int32_t hal_FPGA_TEST_readout(short *atwd0_ch0, short *atwd0_ch1, short *atwd0_ch2, short *atwd0_ch3, short *atwd1_ch0,
                              short *atwd1_ch1, short *atwd1_ch2, short *atwd1_ch3, ULONG atwd_count, short *fadc,
                              ULONG fadc_count, ULONG mask)
{
    // The board takes the eight buffers as one array, chip by chip: index 4 x chip + channel, so
    // atwd1_ch2 is atwd[6]. Swapping two entries would still compile, all being short pointers,
    // but would exchange their channels. One atwd_count is passed for all eight.
    short *const atwd[8] = {atwd0_ch0, atwd0_ch1, atwd0_ch2, atwd0_ch3, atwd1_ch0, atwd1_ch1, atwd1_ch2, atwd1_ch3};
    return halBoard().readout(atwd, atwd_count, fadc, fadc_count, mask);
}

void hal_FPGA_TEST_clear_trigger(void)
{
    halBoard().clearTrigger();
}
void hal_FPGA_TEST_enable_pulser(void)
{
    halBoard().pulserEnable(true);
}
void hal_FPGA_TEST_disable_pulser(void)
{
    halBoard().pulserEnable(false);
}
void hal_FPGA_TEST_set_pulser_rate(ULONG rate_code)
{
    halBoard().pulserRate(rate_code);
}
void hal_FPGA_TEST_set_scalar_period(ULONG period_code)
{
    halBoard().scalarPeriod(period_code);
}
int32_t hal_FPGA_TEST_get_spe_rate(void)
{
    return halBoard().speRate();
}
int32_t hal_FPGA_TEST_get_mpe_rate(void)
{
    return halBoard().mpeRate();
}
void hal_FPGA_TEST_set_deadtime(ULONG count)
{
    halBoard().setDeadtime(count);
}
void hal_FPGA_TEST_set_atwd_LED_delay(ULONG delay_code)
{
    // Leds::flashToLaunchNs() turns a delay code into (code + 2) x 25 ns: code 0 still means 50
    // ns, code 10 means 300 ns.
    halBoard().setLedDelay(delay_code);
}
void hal_FPGA_TEST_enable_LED(void)
{
    // In Leds a connected trigger path stays connected until reset(), and a flash also needs the
    // LED supply on.
    halBoard().enableLedTrigger();
}
void hal_FPGA_TEST_start_FB_flashing(void)
{
    // Flasher::power() clears the flashing flag when the board goes from off to on, so flashing
    // has to be started after power-up.
    halBoard().flasherTriggering(true);
}
void hal_FPGA_TEST_stop_FB_flashing(void)
{
    halBoard().flasherTriggering(false);
}

int32_t hal_FPGA_TEST_receive(int32_t *type, int32_t *length, char *buffer)
{
    // Messages go through theBoard(), as in the send call below, where the other functions here
    // use halBoard().
    return theBoard().receive(type, length, buffer);
}
int32_t hal_FPGA_TEST_send(int32_t type, int32_t length, const char *buffer)
{
    return theBoard().send(type, length, buffer);
}

void hal_FPGA_write_register(ULONG address, ULONG value)
{
    halBoard().writeRegister(address, value);
}
ULONG hal_FPGA_read_register(ULONG address)
{
    return halBoard().readRegister(address);
}

}  // extern "C"
