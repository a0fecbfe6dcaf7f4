#include "sim_suite.h"

#include <cstdlib>
#include <cstring>

#include "zav/zav.h"

namespace simsuite {

namespace {
ZAV_DESCRIPTOR *find(const std::string &name) {
    for (ZAV_DESCRIPTOR **d = zavDirectory; *d; ++d)
        if (name == (*d)->name) return *d;
    return nullptr;
}

bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }
}  // namespace

Outcome runTest(const std::string &name, const Overrides &overrides) {
    Outcome out;
    out.test = name;
    ZAV_DESCRIPTOR *d = find(name);
    if (!d) return out;
    std::map<std::string, std::vector<uint32_t>> buffers;
    for (ZAV_PARAM *p = d->params; p->name && p->name[0]; ++p) {
        if (is(p->class_, "input") && is(p->type, "unsignedInt")) {
            const auto o = overrides.find(p->name);
            p->value.intValue = o != overrides.end()
                                    ? o->second
                                    : static_cast<uint32_t>(std::strtoll(p->defValue ? p->defValue : "0", nullptr, 10));
        } else if (is(p->class_, "output") && is(p->type, "unsignedIntArray")) {
            auto &b = buffers[p->name];
            b.assign(p->arrayLength, 0);
            p->value.intArrayValue = b.data();
        } else if (is(p->class_, "output")) {
            p->value.intValue = 0;
        }
    }
    if (!d->initPt(d)) return out;
    out.ran = true;
    out.passed = d->entryPt(d) != 0;
    for (ZAV_PARAM *p = d->params; p->name && p->name[0]; ++p) {
        if (!is(p->class_, "output")) continue;
        if (is(p->type, "unsignedIntArray")) {
            out.arrays[p->name] = buffers[p->name];
            p->value.intArrayValue = nullptr;
        } else if (is(p->type, "unsignedInt")) {
            out.scalars[p->name] = p->value.intValue;
        }
    }
    return out;
}

const std::vector<std::string> &pedestalTests() {
    static const std::vector<std::string> tests = {"wave_floor", "wave_rest", "wave_floor_jitter",
                                                   "wave_floor_glide_kick", "wave_floor_lone"};
    return tests;
}

}  // namespace simsuite
