// The fault universe: every fault a main board can have at the level the
// tests see, enumerated from the board's own description (its DAC bank,
// digitizers, discriminators, tube and base, LEDs, flasher, clocks and
// local-coincidence lines), and the language that names them.
#ifndef HAL_SIM_UNIVERSE_H
#define HAL_SIM_UNIVERSE_H

#include <functional>
#include <string>
#include <vector>

namespace halsim {

class Board;

// The parameter of a member: what it sets, its range, and the value the
// listing gives it (one an engineer would reject).
struct FaultParameter {
    const char *what;     // "gain": names it in messages
    const char *meaning;  // what the number is, with its unit
    double min;
    double max;
    const char *listed;  // as listed, e.g. "0.7", "+60"
    const char *why;     // why that value
};

// One member: its name without the parameter, what it does, its parameter
// (null when none) and how it builds the defect into a board.
struct UniverseMember {
    std::string key;
    std::string description;
    const FaultParameter *parameter;
    std::function<void(Board &, double)> build;

    // The name as listed: the key, with "=" and the listed value when it
    // takes a parameter.
    std::string listedName() const;
};

// Every member, in a stable order: family by family in the board's order,
// each family's members in its loops' order.
const std::vector<UniverseMember> &universeMembers();

// Its parameter as the listing shows it: meaning, range, listed value, why.
std::string parameterText(const FaultParameter &p);

// The member whose key is `key`, or null.
const UniverseMember *findMember(const std::string &key);

// A fault name read: the member and its parameter's value (0 when it
// takes none).
struct ResolvedFault {
    const UniverseMember *member = nullptr;
    double value = 0.0;
};

// Reads a fault name, a profile's or a member's with its parameter. False,
// with `error` naming the fault and what is wrong, for an unknown name, a
// missing, needless, malformed or out-of-range parameter.
bool readFault(const std::string &name, ResolvedFault *out, std::string *error);

}  // namespace halsim

#endif
