// Defects of the PMT front end.
#include <numbers>

#include "board.h"
#include "faults/fault_groups.h"

namespace halsim {

namespace {

// Stream key of the hum's phase.
constexpr uint64_t kHumSalt = 0xF0E0'0001;

// 60 Hz mains pickup of 1.2 mV at the front-end input (6 counts on ATWD
// channel 0), from a broken ground; the mains' phase at power-on is any.
void frontEndHum(Board &b)
{
    Rng phase(deriveSeed(b.seed(), kHumSalt));
    b.frontEnd().addHum(1.2e-3, 60.0, 2.0 * std::numbers::pi * phase.uniform());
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
