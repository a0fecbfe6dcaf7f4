// Makes a module's working storage unobtainable in a unit test: the
// program's non-throwing operator new (scalar and array), which the modules
// use for storage they can do without, returns null on the n-th call from
// now. Link the `failing_allocation` library; it replaces those two
// operators for the whole test program.
#ifndef FAILING_ALLOCATION_H
#define FAILING_ALLOCATION_H

namespace moduletest {

// The `nth` non-throwing allocation from now fails (1: the next one); 0
// lets every allocation succeed again.
void failNothrowAllocation(int nth);

// Fails the next non-throwing allocation for the life of a scope.
class FailingAllocation {
public:
    explicit FailingAllocation(int nth = 1) { failNothrowAllocation(nth); }
    ~FailingAllocation() { failNothrowAllocation(0); }
    FailingAllocation(const FailingAllocation &) = delete;
    FailingAllocation &operator=(const FailingAllocation &) = delete;
};

}  // namespace moduletest

#endif
