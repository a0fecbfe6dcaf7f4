// Fuzz target: a plan file as `zavrun suite --plan` reads it (TOML, every
// instance checked against the product directory); every instance of a plan
// read is put in words as the suite does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zavrun::Plan plan;
    std::string error;
    if (!zavrun::parsePlan(std::string(reinterpret_cast<const char *>(data), size), "fuzzed.toml", &plan, &error))
        return 0;
    for (const zavrun::PlanInstance &instance : plan.instances) {
        zavrun::instanceText(instance);
        zavrun::overrideWords(instance);
    }
    return 0;
}
