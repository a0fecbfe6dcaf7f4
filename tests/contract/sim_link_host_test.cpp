// The virtual board's host end of the link, beyond the shared contract:
// the inbox refuses the host rather than losing a message, and a fresh
// board has no empty-inbox hook.
#include "hal/KEB_MB_fpga.h"
#include "hal_sim/board_control.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kInboxDepth = 256;

void freshBoard()
{
    std::string error;
    ASSERT_TRUE(halsim::powerOn(7, {}, &error)) << error;
}

TEST(SimLinkHost, FullInboxRefusesTheHostAndKeepsWhatWaits)
{
    freshBoard();
    for (int i = 0; i < kInboxDepth; ++i) ASSERT_TRUE(halsim::linkInject(i, std::to_string(i))) << i;
    EXPECT_FALSE(halsim::linkInject(kInboxDepth, "one too many"));
    int32_t type = -1, length = 0;
    char buffer[4096];
    for (int i = 0; i < kInboxDepth; ++i) {
        ASSERT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), 0);
        ASSERT_EQ(type, i);
    }
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), -1);
    EXPECT_TRUE(halsim::linkInject(0, "room again"));
}

TEST(SimLinkHost, PowerOnStartsWithoutAHook)
{
    freshBoard();
    int calls = 0;
    halsim::linkOnEmptyInbox([&] { ++calls; });
    int32_t type = 0, length = 0;
    char buffer[4096];
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), -1);
    freshBoard();
    EXPECT_EQ(hal_FPGA_TEST_receive(&type, &length, buffer), -1);
    EXPECT_EQ(calls, 1);
}

}  // namespace
