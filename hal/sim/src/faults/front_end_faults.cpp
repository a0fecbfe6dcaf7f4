// Defects of the PMT front end.
#include "board.h"
#include "faults/fault_groups.h"

namespace halsim {

namespace {

// 60 Hz mains pickup of 1.2 mV at the front-end input (6 counts on ATWD
// channel 0), from a broken ground.
void frontEndHum(Board &b)
{
    b.frontEnd().addHum(1.2e-3, 60.0);
}

}  // namespace

std::span<const FaultDefinition> frontEndFaults()
{
    static const FaultDefinition defs[] = {
        {{"front_end_hum", "60 Hz pickup of 1.2 mV on the front-end input: the baseline wanders by 6 counts"},
         frontEndHum},
    };
    return defs;
}

}  // namespace halsim
