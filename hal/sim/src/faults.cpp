// The catalogue of the virtual board's fault profiles; see faults.h.
#include "faults.h"

#include "faults/fault_groups.h"

namespace halsim {

namespace {

// Every profile, grouped by peripheral, in the catalogue's order.
const std::vector<FaultDefinition> &definitions()
{
    static const std::vector<FaultDefinition> defs = [] {
        std::vector<FaultDefinition> all;
        for (std::span<const FaultDefinition> group :
             {atwdFaults(), dacFaults(), discriminatorFaults(), frontEndFaults(), fadcFaults(), pulserFaults(),
              pmtFaults(), clockFaults(), hvFaults(), flasherFaults(), localCoincidenceFaults()})
            all.insert(all.end(), group.begin(), group.end());
        return all;
    }();
    return defs;
}

}  // namespace

const std::vector<FaultProfile> &faultCatalogue()
{
    static const std::vector<FaultProfile> catalogue = [] {
        std::vector<FaultProfile> c;
        for (const auto &d : definitions()) c.push_back(d.profile);
        return c;
    }();
    return catalogue;
}

const FaultProfile *findFault(const std::string &name)
{
    for (const auto &p : faultCatalogue())
        if (p.name == name) return &p;
    return nullptr;
}

bool applyFault(const std::string &name, Board &board)
{
    for (const auto &d : definitions()) {
        if (d.profile.name == name) {
            d.apply(board);
            return true;
        }
    }
    return false;
}

}  // namespace halsim
