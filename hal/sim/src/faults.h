// The catalogue of fault profiles the virtual board can be built with:
// each a plausible defect, what it does to the board, and which tests (by
// directory name) must fail on a board that has it.
#ifndef KEBSIM_FAULTS_H
#define KEBSIM_FAULTS_H

#include <string>
#include <vector>

#include "keb_sim/board_control.h"

namespace kebsim {

class Board;

// Version of the physics model, recorded with every result.
inline constexpr const char *kModelVersion = "1.0";

const std::vector<FaultProfile> &faultCatalogue();

// The profile named `name`, or null.
const FaultProfile *findFault(const std::string &name);

// Builds the defect `name` into `board`; false for an unknown name.
bool applyFault(const std::string &name, Board &board);

}  // namespace kebsim

#endif
