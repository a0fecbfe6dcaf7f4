// The catalogue of fault profiles the virtual board can be built with, each
// a named member of the fault universe (faults/universe.h), and the
// building of any fault, a profile's or a member's, into a board.
#ifndef HAL_SIM_FAULTS_H
#define HAL_SIM_FAULTS_H

#include <string>
#include <vector>

#include "hal_sim/board_control.h"

namespace halsim {

class Board;

// Version of the physics model, recorded with every result.
inline constexpr const char *kModelVersion = "3.1";

const std::vector<FaultProfile> &faultCatalogue();

// The profile named `name`, or null.
const FaultProfile *findFault(const std::string &name);

// The universe member the profile `name` builds, by its listed name; null
// when `name` is not a profile.
const char *profileMember(const std::string &name);

// Builds the fault `name`, a profile or a member with its parameter, into
// `board`; false for a name the language refuses (see checkFault).
bool applyFault(const std::string &name, Board &board);

}  // namespace halsim

#endif
