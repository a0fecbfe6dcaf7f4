// Fuzz target: the report statements of a declaration (unit, limit, plot),
// one a line, as zavgen checks them and the runner reads them again, over a
// table of one parameter of each kind; every limit read is printed and
// evaluated on fixed values.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "limitlang.h"

namespace {

const std::vector<zavlimits::ParamInfo> kParams = {
    {"level", false, false, false},
    {"count", true, false, false},
    {"trace", true, true, false},
    {"label", true, false, true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<uint32_t> trace = {3, 9, 1, 4, 0, 7};
    zavlimits::Bindings values;
    values.scalars = {{"level", 5}, {"count", 7}};
    values.arrays = {{"trace", &trace}};
    try {
        zavlimits::Report report =
            zavlimits::parseReport(std::string_view(reinterpret_cast<const char *>(data), size), kParams);
        for (const zavlimits::Limit &limit : report.limits) {
            zavlimits::limitText(limit);
            zavlimits::evaluate(limit, values);
        }
    } catch (const zavlimits::DeclError &) {
    }
    return 0;
}
