// The catalogue of fault profiles the virtual board can be built with:
// each a plausible defect and what it does to the board.
#ifndef HAL_SIM_FAULTS_H
#define HAL_SIM_FAULTS_H

#include <string>
#include <vector>

#include "hal_sim/board_control.h"

namespace halsim {

class Board;

// Version of the physics model, recorded with every result.
inline constexpr const char *kModelVersion = "3.0";

const std::vector<FaultProfile> &faultCatalogue();

// The profile named `name`, or null.
const FaultProfile *findFault(const std::string &name);

// Builds the defect `name` into `board`; false for an unknown name.
bool applyFault(const std::string &name, Board &board);

}  // namespace halsim

#endif
