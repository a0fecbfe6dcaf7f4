#include "faults.h"

namespace kebsim {

const std::vector<FaultProfile> &faultCatalogue() {
    static const std::vector<FaultProfile> catalogue = {};
    return catalogue;
}

const FaultProfile *findFault(const std::string &name) {
    for (const auto &p : faultCatalogue())
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace kebsim
