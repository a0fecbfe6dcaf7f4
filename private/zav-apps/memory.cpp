/*
 * Memory test. With "address" 0 it allocates "count" 32-bit words and runs
 * the pattern "testName" over them "loopCount" times:
 *   stuck-address  every word holds its own address, then all are verified
 *   walking-ones   for each bit 0..31 every word holds only that bit
 *   checkerboard   alternate 0xAAAAAAAA/0x55555555, then the inverse
 * A mismatch, an unknown pattern or an address that cannot be reached
 * fails the test and leaves the reason in the error holder. The test makes
 * no HAL call: it asks the host whether to stop every
 * kWordsBetweenStopChecks words of a sweep and, told to, frees its block
 * and fails.
 */
#include "memory_entry.h"
#include "zavKit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* Bytes of an unknown testName that its error text repeats. */
const size_t kShownNameBytes = 64;

/* Words a sweep writes or reads between two questions whether to stop. */
const uint32_t kWordsBetweenStopChecks = 1u << 16;

typedef bool (*Pattern)(volatile uint32_t *words, uint32_t count);

/* Whether the run must stop before word `index` of a sweep; asked every
 * kWordsBetweenStopChecks words. Told to, it fails naming where and why. */
bool mustStop(const char *pattern, uint32_t index)
{
    if (index % kWordsBetweenStopChecks != 0) return false;
    const char *why = zavStopRequested();
    if (why == nullptr) return false;
    char text[320];
    std::snprintf(text, sizeof text, "memory: %s stopped at word %u: %s", pattern, index, why);
    zavError(text);
    return true;
}

/* Fails with the first word that does not hold what was written. */
bool mismatch(const char *pattern, uint32_t index, uint32_t wrote, uint32_t read)
{
    char text[160];
    std::snprintf(text, sizeof text, "memory: %s mismatch at word %u: wrote 0x%08x, read 0x%08x", pattern, index, wrote,
                  read);
    zavError(text);
    return false;
}

/* Each word's expected value is the low 32 bits of its own address. */
uint32_t ownAddress(volatile uint32_t *word)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word));
}

bool stuckAddress(volatile uint32_t *words, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        if (mustStop("stuck-address", i)) return false;
        words[i] = ownAddress(&words[i]);
    }
    for (uint32_t i = 0; i < count; i++) {
        if (mustStop("stuck-address", i)) return false;
        uint32_t got = words[i];
        if (got != ownAddress(&words[i])) return mismatch("stuck-address", i, ownAddress(&words[i]), got);
    }
    return true;
}

/* Fills every word with `value` and reads them all back. */
bool fillAndVerify(const char *pattern, volatile uint32_t *words, uint32_t count, uint32_t even, uint32_t odd)
{
    for (uint32_t i = 0; i < count; i++) {
        if (mustStop(pattern, i)) return false;
        words[i] = (i & 1) ? odd : even;
    }
    for (uint32_t i = 0; i < count; i++) {
        if (mustStop(pattern, i)) return false;
        uint32_t want = (i & 1) ? odd : even;
        uint32_t got = words[i];
        if (got != want) return mismatch(pattern, i, want, got);
    }
    return true;
}

bool walkingOnes(volatile uint32_t *words, uint32_t count)
{
    for (uint32_t bit = 0; bit < 32; bit++)
        if (!fillAndVerify("walking-ones", words, count, 1u << bit, 1u << bit)) return false;
    return true;
}

bool checkerboard(volatile uint32_t *words, uint32_t count)
{
    return fillAndVerify("checkerboard", words, count, 0xAAAAAAAAu, 0x55555555u) &&
           fillAndVerify("checkerboard", words, count, 0x55555555u, 0xAAAAAAAAu);
}

const struct {
    const char *name;
    Pattern run;
} kPatterns[] = {
    {"stuck-address", stuckAddress},
    {"walking-ones", walkingOnes},
    {"checkerboard", checkerboard},
};

/* How many bytes of `text` to show, at most `limit`: a cut falls on a
 * character boundary, so a UTF-8 name stays UTF-8 in the error text. */
int shownBytes(const char *text, size_t limit)
{
    size_t n = strnlen(text, limit + 1);
    if (n > limit) {
        n = limit;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    }
    return static_cast<int>(n);
}

}  // namespace

BOOLEAN memoryInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

BOOLEAN memoryEntry(ZAV_DESCRIPTOR *, uint32_t loopCount, uint32_t count, uint32_t address, const char *testName)
{
    Pattern run = nullptr;
    for (const auto &p : kPatterns)
        if (testName != nullptr && std::strcmp(p.name, testName) == 0) run = p.run;
    if (run == nullptr) {
        const char *name = testName != nullptr ? testName : "";
        char text[200];
        std::snprintf(text, sizeof text,
                      "memory: unknown testName \"%.*s\" (stuck-address, walking-ones or checkerboard)",
                      shownBytes(name, kShownNameBytes), name);
        zavError(text);
        return 0;
    }
    if (address != 0) {
        char text[160];
        std::snprintf(
            text, sizeof text,
            "memory: address 0x%08x cannot be reached on a host build; use address 0 to test an allocated block",
            address);
        zavError(text);
        return 0;
    }
    if (count == 0) {
        zavError("memory: count must be at least 1");
        return 0;
    }
    uint32_t *block = static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t)));
    if (block == nullptr) {
        char text[120];
        std::snprintf(text, sizeof text, "memory: cannot allocate %u words", count);
        zavError(text);
        return 0;
    }
    bool passed = true;
    for (uint32_t loop = 0; loop < loopCount && passed; loop++) passed = run(block, count);
    std::free(block);
    return passed ? 1 : 0;
}
