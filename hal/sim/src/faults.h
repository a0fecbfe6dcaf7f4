// The catalogue of fault profiles the virtual board can be built with.
#ifndef KEBSIM_FAULTS_H
#define KEBSIM_FAULTS_H

#include <string>
#include <vector>

#include "keb_sim/board_control.h"

namespace kebsim {

// Version of the physics model, recorded with every result.
inline constexpr const char *kModelVersion = "0.1";

const std::vector<FaultProfile> &faultCatalogue();

// The profile named `name`, or null.
const FaultProfile *findFault(const std::string &name);

}  // namespace kebsim

#endif
