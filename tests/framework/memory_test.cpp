// The memory test through its descriptor: patterns over an allocated block,
// the refusals that leave their reason in the error holder, and a stop the
// host asks for between its pieces of work.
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

// The host's answer: stop from its stopAt-th question on (0: never).
int questions = 0;
int stopAt = 0;
const char *stopWhenAsked()
{
    return ++questions >= stopAt && stopAt != 0 ? "its client cancelled it" : nullptr;
}

// Asked every 65536 words of a sweep, the test goes on while the host says
// so and, told to stop, fails at once naming where and why (its block freed:
// LeakSanitizer checks the sanitizer build).
TEST(MemoryTest, AskedToStopItFailsSayingWhereAndWhy)
{
    zavOnStopQuery(stopWhenAsked);
    struct Case {
        int stopAt;
        BOOLEAN passed;
        int questions;
        const char *error;
    } cases[] = {
        // 2 passes of 32 bits, each writing and reading 4 pieces of 65536 words.
        {0, 1, 2 * 32 * 2 * 4, nullptr},
        {1, 0, 1, "memory: walking-ones stopped at word 0: its client cancelled it"},
        {7, 0, 7, "memory: walking-ones stopped at word 131072: its client cancelled it"},
    };
    for (const Case &c : cases) {
        questions = 0;
        stopAt = c.stopAt;
        EXPECT_EQ(runMemory(2, 4 * 65536, 0, "walking-ones"), c.passed) << c.stopAt;
        EXPECT_EQ(questions, c.questions) << c.stopAt;
        const char *error = zavErrorMessage();
        EXPECT_EQ(std::string(error != nullptr ? error : "(none)"), c.error != nullptr ? c.error : "(none)");
    }
    zavOnStopQuery(nullptr);
    EXPECT_EQ(zavStopRequested(), nullptr);
    clearError();
}

}  // namespace
