// The programs the virtual module (keb_module) runs, by name: keb_module
// runs them and lyndev_sim --module checks its program against them, so
// that a name nobody runs is refused before anything is mounted.
#pragma once

#include <cstring>
#include <iterator>
#include <string>

namespace keblink {

inline constexpr const char *kModulePrograms[] = {"parrot", "zavagent"};

// The index of the program in kModulePrograms, or -1 when there is none.
inline int moduleProgramIndex(const char *name)
{
    for (size_t i = 0; i < std::size(kModulePrograms); i++)
        if (std::strcmp(kModulePrograms[i], name) == 0) return static_cast<int>(i);
    return -1;
}

// The names, separated by ", ".
inline std::string moduleProgramNames()
{
    std::string names;
    for (const char *n : kModulePrograms) names += (names.empty() ? "" : ", ") + std::string(n);
    return names;
}

}  // namespace keblink
