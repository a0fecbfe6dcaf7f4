// The two ATWD digitizers: sample rate, gains, offsets and what a capture reads; see atwd.h.
#include "atwd.h"

#include <algorithm>
#include <cmath>

#include "rng.h"

namespace halsim {

namespace {
// Stream keys of the ATWD's random numbers.
constexpr uint64_t kBuildSalt = 0xA7D0'0001;
constexpr uint64_t kNoiseSalt = 0xA7D0'0002;
}  // namespace

void Atwd::reset(uint64_t seed)
{
    // One stream feeds every draw below in a fixed order, so a draw added or moved changes all
    // later values for the same seed.
    Rng build(deriveSeed(seed, kBuildSalt));
    noiseSeed_ = deriveSeed(seed, kNoiseSalt);
    for (int chip = 0; chip < kChips; ++chip) {
        stuckHigh_[chip] = stuckLow_[chip] = 0;
        for (int ch = 0; ch < kChannels; ++ch) {
            baseline_[chip][ch] = kBaseline + kBaselineSpread * (2.0 * build.uniform() - 1.0);
            const double nominal = ch < 3 ? kChannelGain[ch] : kMuxGain;
            gain_[chip][ch] = nominal * (1.0 + kGainSpread * (2.0 * build.uniform() - 1.0));
            const double tilt = kPatternTilt * (2.0 * build.uniform() - 1.0);
            // 63.5 is the middle of cells 0 to 127, so the slope runs from -tilt at the first cell
            // to +tilt at the last.
            for (int i = 0; i < kSamples; ++i)
                pattern_[chip][ch][i] = tilt * (i - 63.5) / 63.5 + kPatternCell * (2.0 * build.uniform() - 1.0);
            extraNoise_[chip][ch] = 0.0;
            dead_[chip][ch] = false;
        }
    }
    // Drawn after the channels, so that their build is that of a board
    // without a sampling spread.
    for (int chip = 0; chip < kChips; ++chip) {
        rateFactor_[chip] = 1.0 + kSampleRateSpread * (2.0 * build.uniform() - 1.0);
        slowMHz_[chip] = 0.0;
    }
}

double Atwd::nominalSampleRateMHz(uint32_t speedDac)
{
    const double dac = speedDac;
    // DAC 0 still gives 300 - 85 = 215 MHz, so no count reaches the floor here.
    return std::max(kMinSampleRateMHz, kNominalSampleRateMHz + kSampleRateMHzPerCount * (dac - kNominalSpeedDac));
}

double Atwd::samplePeriodNs(int chip, uint32_t speedDac) const
{
    // The floor applies again because slowMHz_ can take the rate below it; this keeps the divisor
    // positive and the period at 20 ns or less.
    const double mhz = std::max(kMinSampleRateMHz, nominalSampleRateMHz(speedDac) * rateFactor_[chip] - slowMHz_[chip]);
    return 1000.0 / mhz;
}

double Atwd::conversionGain(uint32_t rampRateDac) const
{
    // A setting of 0 is taken as 1 to avoid dividing by zero; 1500 gives a gain of 2.
    return kNominalRampRate / static_cast<double>(std::max<uint32_t>(rampRateDac, 1));
}

double Atwd::offsetCounts(int chip, int channel, uint32_t analogRefDac) const
{
    return baseline_[chip][channel] +
           kCountsPerAnalogRefCount * (static_cast<double>(analogRefDac) - kNominalAnalogRef);
}

double Atwd::meanReading(int chip, int channel, double frontEndVolts, uint32_t rampRateDac, uint32_t analogRefDac) const
{
    return conversionGain(rampRateDac) *
           (offsetCounts(chip, channel, analogRefDac) + gain_[chip][channel] * frontEndVolts);
}

void Atwd::render(const AtwdSnapshot &s, int chip, int channel, short *out, uint32_t count) const
{
    const uint32_t n = std::min<uint32_t>(count, kSamples);
    if (dead_[chip][channel]) {
        std::fill(out, out + n, short{0});
        return;
    }
    // The key is distinct for each capture, chip and channel (capture 3, chip 1, channel 2: 24 + 4
    // + 2 = 30), so rereading a channel repeats its noise.
    Rng noise(deriveSeed(noiseSeed_, s.id * (kChips * kChannels) + chip * kChannels + channel));
    const double k = conversionGain(s.rampRateDac);
    const double g = gain_[chip][channel];
    const double *signal = channel < 3 ? s.signalVolts : s.muxVolts;
    // The single gaussian draw moves the whole record together. Channel 3 leaves out the front-end
    // level, as it sees only the multiplexer.
    const double level = offsetCounts(chip, channel, s.analogRefDac) + (channel < 3 ? g * s.frontEndVolts : 0.0) +
                         kCaptureNoise * noise.gaussian();
    const double sigma =
        std::sqrt(kSampleNoise * kSampleNoise + extraNoise_[chip][channel] * extraNoise_[chip][channel]);
    const double *pattern = pattern_[chip][channel];
    const int high = stuckHigh_[chip], low = stuckLow_[chip];
    double sampleNoise[kSamples];
    // All 128 values are drawn whatever `count` is, so a short readout matches the start of a full
    // one.
    noise.gaussians(sampleNoise, kSamples);
    // Sample i in time is read out at position 127 - i.
    for (int i = 0; i < kSamples; ++i) {
        double v = level + pattern[i] + (signal ? g * signal[i] : 0.0);
        // The ramp gain scales level, pattern and signal, but not the per-sample noise.
        v = k * v + sigma * sampleNoise[i];
        // Rounded to the nearest count within 0..full scale (the cast
        // truncates a value clamped to [0, full scale + 0.5]).
        const int c = static_cast<int>(std::clamp(v + 0.5, 0.0, kFullScale + 0.5));
        const int pos = kSamples - 1 - i;
        // A short readout keeps the latest samples: with n = 1 only sample 127 is stored. A bit in
        // both masks reads 0.
        if (static_cast<uint32_t>(pos) < n) out[pos] = static_cast<short>((c | high) & ~low);
    }
}

}  // namespace halsim
