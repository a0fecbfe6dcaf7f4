// The fault profiles of each peripheral, one file per peripheral under
// faults/. A new profile is one row in its peripheral's table and one small
// function that builds the defect into the board; a new peripheral's table
// is one more line in faults.cpp.
#ifndef HAL_SIM_FAULT_GROUPS_H
#define HAL_SIM_FAULT_GROUPS_H

#include <span>

#include "hal_sim/board_control.h"

namespace halsim {

class Board;

// A profile and the defect it builds into a board.
struct FaultDefinition {
    FaultProfile profile;
    void (*apply)(Board &);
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
