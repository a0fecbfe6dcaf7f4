#include "flasher.h"

#include <cstdio>

#include "rng.h"

namespace halsim {

namespace {
constexpr uint64_t kBuildSalt = 0xF1A5'0001;
}  // namespace

void Flasher::reset(uint64_t seed)
{
    Rng build(deriveSeed(seed, kBuildSalt));
    powered_ = flashing_ = false;
    ledMask_ = 0;
    brightness_ = width_ = mux_ = 0;
    char text[32];
    std::snprintf(text, sizeof text, "FB%08X", static_cast<unsigned>(build.next() >> 32));
    serial_ = text;
}

}  // namespace halsim
