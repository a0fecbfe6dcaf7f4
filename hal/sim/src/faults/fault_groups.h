// The fault profiles of each peripheral, one file per peripheral under
// faults/. A profile is a named member of the fault universe (universe.h):
// one row in its peripheral's table naming the member it is, as listed; a
// new peripheral's table is one more line in faults.cpp.
#ifndef HAL_SIM_FAULT_GROUPS_H
#define HAL_SIM_FAULT_GROUPS_H

#include <span>

#include "hal_sim/board_control.h"

namespace halsim {

// A profile and the member of the universe it builds, by its listed name.
struct FaultDefinition {
    FaultProfile profile;
    const char *member;
};

std::span<const FaultDefinition> atwdFaults();
std::span<const FaultDefinition> dacFaults();
std::span<const FaultDefinition> discriminatorFaults();
std::span<const FaultDefinition> frontEndFaults();
std::span<const FaultDefinition> fadcFaults();
std::span<const FaultDefinition> pulserFaults();
std::span<const FaultDefinition> pmtFaults();
std::span<const FaultDefinition> clockFaults();
std::span<const FaultDefinition> hvFaults();
std::span<const FaultDefinition> flasherFaults();
std::span<const FaultDefinition> localCoincidenceFaults();

}  // namespace halsim

#endif
