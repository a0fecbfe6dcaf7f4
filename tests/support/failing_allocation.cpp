// Replacements of the non-throwing operator new forms; see
// failing_allocation.h. They allocate through the throwing forms, so what
// they return is freed by the usual operator delete of its kind.
#include "failing_allocation.h"

#include <cstddef>
#include <new>

namespace {

int countdown = 0;  // 0: never fail

bool failsNow()
{
    return countdown > 0 && --countdown == 0;
}

}  // namespace

namespace moduletest {

void failNothrowAllocation(int nth)
{
    countdown = nth;
}

}  // namespace moduletest

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    if (failsNow()) return nullptr;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    if (failsNow()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
