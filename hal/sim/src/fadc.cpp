// The fast ADC and its shaping amplifier; see fadc.h.
#include "fadc.h"

#include <algorithm>
#include <cmath>

#include "rng.h"

namespace halsim {

namespace {
// Two salts turn the one board seed into separate seeds, one for the build draws and one for the
// capture noise.
constexpr uint64_t kBuildSalt = 0xFADC'0001;
constexpr uint64_t kNoiseSalt = 0xFADC'0002;
// A shaped pulse adds nothing to samples further than this many of its
// widths from its peak: exp(-4 ln 2 x 25) is 1e-30.
constexpr double kPulseReachWidths = 5.0;
}  // namespace

void Fadc::reset(uint64_t seed)
{
    Rng build(deriveSeed(seed, kBuildSalt));
    noiseSeed_ = deriveSeed(seed, kNoiseSalt);
    // The order of these two draws is part of what a seed means: swapping them would give the same
    // seed a different offset and phase.
    offset_ = kOffsetSpread * (2.0 * build.uniform() - 1.0);
    phaseNs_ = kPhaseSpreadNs * (2.0 * build.uniform() - 1.0);
    shapingFwhmNs_ = kShapingFwhmNs;
    extraNoise_ = 0.0;
    gain_ = 1.0;
    // Reset wipes stuck bits, extra noise, slow shaping and gain changes, so faults have to be
    // applied after it.
    stuckHigh_ = stuckLow_ = 0;
}

void Fadc::render(uint64_t id, double refVolts, double pedestalVolts, const std::vector<Pulse> &pulses, short *out,
                  uint32_t count) const
{
    // Seeding from the capture id makes a capture's noise repeatable, whatever was rendered before
    // it.
    Rng noise(deriveSeed(noiseSeed_, id));
    const double base =
        (refVolts - pedestalVolts + kInputOffsetVolts) * kCountsPerVolt + offset_ + kCaptureNoise * noise.gaussian();
    // Independent noises add in quadrature: 0.6 with an extra 4 gives about 4.04 counts rms.
    const double sampleNoise = std::hypot(kSampleNoise, extraNoise_);
    const uint32_t n = std::min<uint32_t>(count, kSamples);
    double level[kSamples];
    noise.gaussians(level, static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) level[i] = base + sampleNoise * level[i];
    for (const Pulse &p : pulses) {
        if (p.input != PulseInput::Signal) continue;
        const Pulse s = shaped(p, shapingFwhmNs_);
        const double reach = 0.5 * s.flatNs + kPulseReachWidths * s.fwhmNs;
        // A 70.6 ns pulse with no flat part reaches 353 ns, about 14 samples either side. A pulse
        // wholly outside the record leaves from above to, and the loop does nothing.
        const double from = std::max(0.0, std::ceil((s.peakNs - reach) / kSamplePeriodNs));
        const double to = std::min(static_cast<double>(n) - 1.0, std::floor((s.peakNs + reach) / kSamplePeriodNs));
        for (double i = from; i <= to; i += 1.0)
            level[static_cast<int>(i)] += kSignalGain * pulseVolts(s, i * kSamplePeriodNs);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const auto code =
            static_cast<uint16_t>(std::clamp(std::floor(gain_ * level[i] + 0.5), 0.0, static_cast<double>(kFullScale)));
        // Stuck lines act after rounding and clamping, so bit 9 stuck high turns 100 into 612; a
        // bit in both masks reads low.
        out[i] = static_cast<short>((code | stuckHigh_) & ~stuckLow_ & kFullScale);
    }
}

}  // namespace halsim
