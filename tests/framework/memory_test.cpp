// The memory test through its descriptor: patterns over an allocated block,
// and the refusals that leave their reason in the error holder.
#include "memory_defs.h"
#include "zavKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

BOOLEAN runMemory(uint32_t loops, uint32_t count, uint32_t address, const char *name)
{
    clearError();
    getParamByName(&memory_descriptor, "loopCount")->value.intValue = loops;
    getParamByName(&memory_descriptor, "count")->value.intValue = count;
    getParamByName(&memory_descriptor, "address")->value.intValue = address;
    getParamByName(&memory_descriptor, "testName")->value.charValue = const_cast<char *>(name);
    return memory_descriptor.entryPt(&memory_descriptor);
}

TEST(MemoryTest, EveryPatternPassesOnHostMemory)
{
    for (const char *name : {"stuck-address", "walking-ones", "checkerboard"}) {
        EXPECT_EQ(runMemory(2, 4096, 0, name), 1) << name;
        EXPECT_EQ(zavErrorMessage(), nullptr) << name;
    }
}

TEST(MemoryTest, RefusalsFailWithAReason)
{
    struct Case {
        uint32_t count, address;
        const char *name, *reason;
    } cases[] = {
        {16, 0, "nonsense", "unknown testName \"nonsense\""},
        {16, 0x1000, "stuck-address", "address 0x00001000 cannot be reached"},
        {0, 0, "checkerboard", "count must be at least 1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(runMemory(1, c.count, c.address, c.name), 0) << c.reason;
        ASSERT_NE(zavErrorMessage(), nullptr) << c.reason;
        EXPECT_NE(std::string(zavErrorMessage()).find(c.reason), std::string::npos) << zavErrorMessage();
    }
    clearError();
}

}  // namespace
