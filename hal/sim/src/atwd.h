// The two four-channel ATWD digitizers. Channels 0-2 of a chip digitise the
// front-end signal through amplifiers of gain x16, x2 and x1/4 (a factor 8
// apart); channel 3 digitises the analog multiplexer's output. A chip
// samples at a rate its sampling-speed DAC sets. Each channel has a fixed
// per-sample pedestal pattern, a baseline and white noise; conversions are
// 10-bit Wilkinson ramps whose gain follows the ramp-rate DAC; the samples
// are read out in reverse time order.
#ifndef HAL_SIM_ATWD_H
#define HAL_SIM_ATWD_H

#include <cstdint>

namespace halsim {

// What a capture saw, frozen at its trigger: enough to render any channel.
struct AtwdSnapshot {
    uint64_t id = 0;                      // capture number: keys its noise
    double frontEndVolts = 0.0;           // signal-input level (pedestal share + offsets)
    const double *signalVolts = nullptr;  // per-sample signal (time order), or null
    const double *muxVolts = nullptr;     // per-sample multiplexer output (time order)
    uint32_t rampRateDac = 0;
    uint32_t analogRefDac = 0;
};

class Atwd {
public:
    static constexpr int kChips = 2;
    static constexpr int kChannels = 4;
    static constexpr int kSamples = 128;
    static constexpr int kFullScale = 1023;  // 10-bit conversions

    // Channel gains in counts per volt at the front-end signal input: channel
    // 0 gives 5 counts per mV (25 counts for a 5 mV pulser pulse), each next
    // channel 8 times less.
    static constexpr double kChannelGain[3] = {5000.0, 625.0, 78.125};
    // Channel 3 (multiplexer) counts per volt of multiplexer output.
    static constexpr double kMuxGain = 1000.0;
    // Baseline of a channel at the design pedestal, counts, and its spread
    // from board to board (uniform, +/-).
    static constexpr double kBaseline = 150.0;
    static constexpr double kBaselineSpread = 10.0;
    // Channel gain spread from board to board (uniform, +/- fraction).
    static constexpr double kGainSpread = 0.05;
    // Pedestal pattern: a tilt across the 128 cells of up to +/-6 counts and
    // a per-cell offset of up to +/-10 counts (uniform), fixed per channel.
    static constexpr double kPatternTilt = 6.0;
    static constexpr double kPatternCell = 10.0;
    // Noise of the conversion, counts rms per sample.
    static constexpr double kSampleNoise = 0.9;
    // Capture-to-capture offset of a whole conversion (reference noise),
    // counts rms.
    static constexpr double kCaptureNoise = 0.25;
    // Nominal ramp-rate (ramp bias) DAC setting: conversion gain 1. A slower
    // ramp gives proportionally more counts for the same voltage.
    static constexpr double kNominalRampRate = 3000.0;
    // Baseline shift per analog-reference DAC count away from 2048.
    static constexpr double kNominalAnalogRef = 2048.0;
    static constexpr double kCountsPerAnalogRefCount = -0.25;
    // Sampling rate against the chip's sampling-speed (trigger-bias) DAC:
    // the delay line's speed follows its bias current, 300 MHz at 850 and
    // 0.1 MHz more per count (624.5 MHz at the top, 4095), never below
    // 50 MHz. Each chip runs within +/- kSampleRateSpread of it (uniform).
    static constexpr double kNominalSampleRateMHz = 300.0;
    static constexpr double kNominalSpeedDac = 850.0;
    static constexpr double kSampleRateMHzPerCount = 0.1;
    static constexpr double kMinSampleRateMHz = 50.0;
    static constexpr double kSampleRateSpread = 0.03;

    // Power-on: builds each channel's baseline, gain and pattern from the
    // board's seed; clears faults.
    void reset(uint64_t seed);

    // Writes `count` samples of `channel` of `chip` for capture `s` into
    // `out`, in readout order (the last sample in time first).
    void render(const AtwdSnapshot &s, int chip, int channel, short *out, uint32_t count) const;

    // The nominal sampling rate for a sampling-speed DAC count, MHz.
    static double nominalSampleRateMHz(uint32_t speedDac);
    // Time between samples of `chip` with its sampling-speed DAC at
    // `speedDac`, ns.
    double samplePeriodNs(int chip, uint32_t speedDac) const;

    // The noise-free mean reading of `channel` (0-2) with the front-end
    // signal input at `frontEndVolts`, before clipping: for tests of the model.
    double meanReading(int chip, int channel, double frontEndVolts, uint32_t rampRateDac, uint32_t analogRefDac) const;

    // Faults.
    void stickBits(int chip, uint16_t highMask, uint16_t lowMask)
    {
        stuckHigh_[chip] |= highMask;
        stuckLow_[chip] |= lowMask;
    }
    void killChannel(int chip, int channel) { dead_[chip][channel] = true; }
    void addNoise(int chip, int channel, double rms) { extraNoise_[chip][channel] = rms; }
    // A channel's amplifier with `factor` times its gain; a channel whose
    // baseline sits `counts` away from its own.
    void scaleGain(int chip, int channel, double factor) { gain_[chip][channel] *= factor; }
    void shiftBaseline(int chip, int channel, double counts) { baseline_[chip][channel] += counts; }
    // A chip whose delay line runs `mhz` slower at every setting.
    void slowSampling(int chip, double mhz) { slowMHz_[chip] = mhz; }

private:
    double conversionGain(uint32_t rampRateDac) const;
    double offsetCounts(int chip, int channel, uint32_t analogRefDac) const;

    uint64_t noiseSeed_ = 0;
    double baseline_[kChips][kChannels]{};
    double gain_[kChips][kChannels]{};
    double pattern_[kChips][kChannels][kSamples]{};
    double extraNoise_[kChips][kChannels]{};
    bool dead_[kChips][kChannels]{};
    double rateFactor_[kChips]{};
    double slowMHz_[kChips]{};
    uint16_t stuckHigh_[kChips]{};
    uint16_t stuckLow_[kChips]{};
};

}  // namespace halsim

#endif
