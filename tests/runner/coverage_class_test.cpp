// How a fault of the universe is classed from its boards: the table's
// word that no test can observe a fault holds only while the fault fails
// no board whose healthy twin passes.
#include "coverage.h"

#include <gtest/gtest.h>

namespace {

using zavrun::FaultClass;

struct Row {
    const char *what;
    const char *fault;
    size_t failed, failsPastHealthy;
    FaultClass expected;
};

TEST(CoverageClass, TheTableHoldsOnlyWhileNoBoardFailsPastItsHealthyTwin)
{
    const Row rows[] = {
        {"a table fault failing no board", "dac.13.open", 0, 0, FaultClass::NotObservable},
        {"a table fault failing only where healthy boards fail", "dac.13.open", 2, 0, FaultClass::NotObservable},
        {"a table fault failing a board whose twin passes", "dac.13.open", 3, 1, FaultClass::SomeBoards},
        {"a table fault failing every board", "dac.13.open", 100, 100, FaultClass::Caught},
        {"a measured fault failing some boards", "dac.0.bit7.stuck0", 16, 16, FaultClass::SomeBoards},
        {"a measured fault failing 99 of 100", "dac.0.bit7.stuck0", 99, 99, FaultClass::Caught},
        {"a measured fault failing 98 of 100", "dac.0.bit7.stuck0", 98, 98, FaultClass::SomeBoards},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        zavrun::FaultColumn col{row.fault, {zavrun::CoverageCell{}}};
        col.planFails = row.failed;
        col.failsPastHealthy = row.failsPastHealthy;
        zavrun::UniverseFaultResult f{row.fault, "", row.failed};
        zavrun::classifyUniverseFault(f, col, {"wave_floor"}, 100);
        EXPECT_EQ(f.cls, row.expected);
        EXPECT_EQ(f.reason.empty(), row.expected == FaultClass::Caught) << f.reason;
    }
}

}  // namespace
