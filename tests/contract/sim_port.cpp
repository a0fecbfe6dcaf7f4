// The contract suite's port to the virtual board.
#include "backend_port.h"
#include "board.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"
#include "hal_sim/board_control.h"

#include <gtest/gtest.h>

namespace contract {

namespace {
constexpr uint64_t kSeed = 5;
// Pulser DAC counts: 20 mV at the signal input, far above the SPE
// threshold at the power-on settings.
constexpr ULONG kPulserCounts = 100;
// A threshold at full scale (5 V) that neither noise nor pulses reach.
constexpr ULONG kUnreachableThreshold = 1023;
}  // namespace

void freshBoard()
{
    std::string error;
    ASSERT_TRUE(halsim::powerOn(kSeed, {}, &error)) << error;
}

void prepareCapture() {}

void armCaptureThatNeverCompletes(ULONG mask)
{
    halWriteDAC(KEB_HAL_DAC_SINGLE_SPE_THRESH, kUnreachableThreshold);
    hal_FPGA_TEST_trigger_disc(mask);
}

bool hostQueue(int32_t type, const std::string &bytes)
{
    return halsim::linkInject(type, bytes);
}

std::optional<HostMessage> hostTake()
{
    HostMessage m;
    if (!halsim::linkTakeSent(&m.type, &m.bytes)) return std::nullopt;
    return m;
}

void onEmptyInbox(std::function<void()> hook)
{
    halsim::linkOnEmptyInbox(std::move(hook));
}

uint32_t dacHolds(UBYTE channel)
{
    return halsim::theBoard().dacs().count(channel);
}

void driveSteadySpeRate()
{
    halWriteDAC(KEB_HAL_DAC_INTERNAL_PULSER, kPulserCounts);
    hal_FPGA_TEST_set_pulser_rate(KEB_HAL_FPGA_PULSER_RATE_78k);
    hal_FPGA_TEST_set_deadtime(0);
    hal_FPGA_TEST_enable_pulser();
}

}  // namespace contract
