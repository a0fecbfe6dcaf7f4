// The local-coincidence lines, looped back in the test fixture; see local_coincidence.h.
#include "local_coincidence.h"

#include <algorithm>

#include "rng.h"

namespace halsim {

namespace {
constexpr uint64_t kBuildSalt = 0x1C00'0001;
}  // namespace

void LocalCoincidence::reset(uint64_t seed)
{
    Rng build(deriveSeed(seed, kBuildSalt));
    // The entry at time 0 keeps the list non-empty, which control() needs for back().
    writes_.assign(1, Write{0, 0});
    for (int line = 0; line < kLines; ++line) {
        const double spread = static_cast<double>(kLoopbackSpreadNs) * (2.0 * build.uniform() - 1.0);
        // A draw of 0.75 gives 600 + 150 = 750 ns.
        delayNs_[line] = static_cast<uint64_t>(static_cast<double>(kLoopbackNs) + spread);
        open_[line] = false;
    }
}

// Calls must come in time order, since drivenAt stops at the first write later than its time.
void LocalCoincidence::writeControl(uint32_t value, uint64_t nowNs)
{
    writes_.push_back({nowNs, value});
    // A write older than the longest delay is of use only as the one in force
    // before the next.
    const uint64_t longest = *std::max_element(delayNs_, delayNs_ + kLines);
    const uint64_t horizon = nowNs > longest ? nowNs - longest : 0;
    // With a longest delay of 600 and writes at 0, 1000, 4800 and now 5000, the horizon is 4400
    // and only the write at 0 goes.
    size_t keep = 0;
    while (keep + 1 < writes_.size() && writes_[keep + 1].atNs <= horizon) ++keep;
    writes_.erase(writes_.begin(), writes_.begin() + static_cast<std::ptrdiff_t>(keep));
}

bool LocalCoincidence::drivenAt(int line, uint64_t tNs) const
{
    uint32_t value = 0;
    for (const Write &w : writes_) {
        // Of writes at the same time, the last one wins.
        if (w.atNs > tNs) break;
        value = w.value;
    }
    return (value >> (kFirstControlBit + line)) & 1u;
}

uint32_t LocalCoincidence::status(uint64_t nowNs) const
{
    uint32_t pairs[kLines];
    for (int line = 0; line < kLines; ++line) {
        // A stuck line overrides an open one; the time check keeps the unsigned subtraction from
        // wrapping.
        const bool seen =
            stuck_[line] || (!open_[line] && nowNs >= delayNs_[line] && drivenAt(line, nowNs - delayNs_[line]));
        pairs[line] = seen ? 1u : 2u;
    }
    const uint32_t down = pairs[0] | pairs[1] << 2;
    const uint32_t up = pairs[2] | pairs[3] << 2;
    // Only down high seen driven gives 0x9A00, all quiet 0xAA00.
    return down << 12 | up << 8;
}

}  // namespace halsim
