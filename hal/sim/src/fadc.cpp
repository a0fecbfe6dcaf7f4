#include "fadc.h"

#include <algorithm>
#include <cmath>

#include "rng.h"

namespace halsim {

namespace {
constexpr uint64_t kBuildSalt = 0xFADC'0001;
constexpr uint64_t kNoiseSalt = 0xFADC'0002;
}  // namespace

void Fadc::reset(uint64_t seed)
{
    Rng build(deriveSeed(seed, kBuildSalt));
    noiseSeed_ = deriveSeed(seed, kNoiseSalt);
    offset_ = kOffsetSpread * (2.0 * build.uniform() - 1.0);
    shapingFwhmNs_ = kShapingFwhmNs;
    extraNoise_ = 0.0;
    stuckHigh_ = stuckLow_ = 0;
}

void Fadc::render(uint64_t id, double refVolts, double pedestalVolts, const std::vector<Pulse> &pulses, short *out,
                  uint32_t count) const
{
    Rng noise(deriveSeed(noiseSeed_, id));
    const double base =
        (refVolts - pedestalVolts + kInputOffsetVolts) * kCountsPerVolt + offset_ + kCaptureNoise * noise.gaussian();
    const double sampleNoise = std::hypot(kSampleNoise, extraNoise_);
    std::vector<Pulse> signal;
    for (const Pulse &p : pulses)
        if (p.input == PulseInput::Signal) signal.push_back(shaped(p, shapingFwhmNs_));
    const uint32_t n = std::min<uint32_t>(count, kSamples);
    for (uint32_t i = 0; i < n; ++i) {
        double v = base + sampleNoise * noise.gaussian();
        for (const Pulse &p : signal) v += kSignalGain * pulseVolts(p, i * kSamplePeriodNs);
        const auto code = static_cast<uint16_t>(std::clamp(std::floor(v + 0.5), 0.0, static_cast<double>(kFullScale)));
        out[i] = static_cast<short>((code | stuckHigh_) & ~stuckLow_ & kFullScale);
    }
}

}  // namespace halsim
