/* Echo mode: one message answered before the next is received. */
#include "parrot.h"

#include "hal/KEB_MB_fpga.h"

void parrotLoop(void)
{
    int32_t type = 0;
    int32_t len = 0;
    char msg[PARROT_BODY_BYTES];
    for (;;) {
        hal_FPGA_TEST_receive(&type, &len, msg);
        hal_FPGA_TEST_send(type, len, msg);
    }
}
