// The catalogue of fault profiles, the listing of the fault universe, and
// the building of a fault into a board.
#include "faults.h"

#include "faults/fault_groups.h"
#include "faults/universe.h"

namespace halsim {

namespace {

// Every profile, grouped by peripheral, in the catalogue's order.
const std::vector<FaultDefinition> &definitions()
{
    // Built once, on the first call, and never changed afterwards, so references and pointers into
    // it stay valid.
    static const std::vector<FaultDefinition> defs = [] {
        std::vector<FaultDefinition> all;
        // A group left out of this list is unknown to the catalogue and to both name lookups.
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

const char *profileMember(const std::string &name)
{
    // Searches the definitions because the catalogue's copies carry only the profile, not the
    // member it builds.
    for (const auto &d : definitions())
        if (d.profile.name == name) return d.member;
    return nullptr;
}

const std::vector<UniverseFault> &faultUniverse()
{
    static const std::vector<UniverseFault> listing = [] {
        std::vector<UniverseFault> l;
        for (const auto &m : universeMembers()) {
            UniverseFault f{m.listedName(), m.description, m.parameter ? parameterText(*m.parameter) : "", ""};
            // The match is on the full listed name, parameter included, as in "fadc.noise=4". A
            // member no profile names keeps an empty profile; if several name it, the last one
            // stays.
            for (const auto &d : definitions())
                if (f.name == d.member) f.profile = d.profile.name;
            l.push_back(std::move(f));
        }
        return l;
    }();
    return listing;
}

bool applyFault(const std::string &name, Board &board)
{
    ResolvedFault f;
    // The name is resolved and its parameter range checked before anything is built, so a refused
    // name leaves the board untouched. The null argument drops the reason for the refusal.
    if (!readFault(name, &f, nullptr)) return false;
    // For a member that takes no parameter the value passed is 0.
    f.member->build(board, f.value);
    return true;
}

}  // namespace halsim
