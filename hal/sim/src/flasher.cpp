// The flasher board; see flasher.h.
#include "flasher.h"

#include <algorithm>
#include <cstdio>

#include "rng.h"

namespace halsim {

namespace {
constexpr uint64_t kBuildSalt = 0xF1A5'0001;
constexpr double kTopBrightness = 255.0;
}  // namespace

void Flasher::reset(uint64_t seed)
{
    // The same seed gives the same board. The draws run in a fixed order, serial first, then gain
    // and latency LED by LED, so a draw added in between changes the values after it.
    Rng build(deriveSeed(seed, kBuildSalt));
    powered_ = flashing_ = false;
    ledMask_ = 0;
    brightness_ = width_ = mux_ = 0;
    char text[32];
    std::snprintf(text, sizeof text, "FB%08X", static_cast<unsigned>(build.next() >> 32));
    serial_ = text;
    for (int led = 0; led < kLeds; ++led) {
        ledGain_[led] = 1.0 + kLedGainSpread * (2.0 * build.uniform() - 1.0);
        latencyNs_[led] = kFireLatencyNs + kLatencySpreadNs * (2.0 * build.uniform() - 1.0);
    }
    deadMask_ = 0;
    brightnessStuckLow_ = widthStuckLow_ = 0;
    brightnessStuckHigh_ = widthStuckHigh_ = 0;
}

void Flasher::power(bool on)
{
    // Only the step from off to on clears the registers; a repeated power(true) keeps the present
    // settings.
    if (on && !powered_) {
        flashing_ = false;
        ledMask_ = 0;
        brightness_ = width_ = mux_ = 0;
    }
    powered_ = on;
}

int Flasher::routedLed() const
{
    if (!powered_ || !flashing_ || mux_ < kMuxFirstLed || mux_ >= kMuxFirstLed + kLeds) return 0;
    // Input 3 gives LED 3, whose bit in both masks is 0x004.
    const int led = mux_ - kMuxFirstLed + 1;
    const uint16_t bit = static_cast<uint16_t>(1u << (led - 1));
    return (ledMask_ & bit) && !(deadMask_ & bit) ? led : 0;
}

double Flasher::pulseDepthVolts(int led) const
{
    // At gain 1, setting 127 gives x = 125, compression 0.995 and a depth of 0.473 V; setting 255
    // would give 0.95 V and is cut to the quiet 0.6 V. `led` must be 1-12, not the 0 routedLed()
    // returns for none.
    const double level = (brightness_ | brightnessStuckHigh_) & ~brightnessStuckLow_;
    const double x = std::max(0.0, level - kTurnOnBrightness);
    const double compression = 1.0 - kCompressionAt255 * x / (kTopBrightness - kTurnOnBrightness);
    const double depth = kVoltsPerBrightness * x * compression * ledGain_[led - 1];
    return std::min(depth, quietVolts());
}

double Flasher::flatNs() const
{
    return kMinFlatNs + kFlatNsPerWidthStep * ((width_ | widthStuckHigh_) & ~widthStuckLow_);
}

}  // namespace halsim
