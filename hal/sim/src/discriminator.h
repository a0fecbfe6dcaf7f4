// The SPE and MPE discriminators and their rate counters. A discriminator
// is a comparator between its threshold DAC and the front-end level seen
// through its gain, referred to the pedestal DAC: it is high while
//   pedestal + gain x (signal + noise) > threshold.
// The rate counter counts the comparator's rising edges (noise crossings by
// Rice's formula, plus pulses above threshold) over fixed periods, with a
// non-paralysable deadtime. A discriminator-armed trigger fires on a rising
// edge of the comparator gated by the arming; a comparator already high when
// the trigger is armed makes that edge at once.
#ifndef HAL_SIM_DISCRIMINATOR_H
#define HAL_SIM_DISCRIMINATOR_H

#include <cstdint>

namespace halsim {

class Rng;

class Discriminator {
public:
    // Gain from the front-end signal input to the comparator: 9.6 x 2449 / 249
    // for the SPE discriminator, 9.6 for the MPE discriminator.
    static constexpr double kSpeGain = 9.6 * 2449.0 / 249.0;
    static constexpr double kMpeGain = 9.6;
    // Rate of upward crossings of a threshold sitting exactly on the level
    // (Rice's formula, noise bandwidth of the front end), per second.
    static constexpr double kNoiseCrossingHz = 2.0e6;
    // FPGA clock counting the deadtime, Hz, and the power-on deadtime (counts).
    static constexpr double kDeadtimeClockHz = 40.0e6;
    static constexpr uint32_t kPowerOnDeadtime = 100;
    // Rate counter periods, by period code: 10 ms, 100 ms.
    static constexpr uint64_t kPeriodNs[2] = {10'000'000, 100'000'000};

    explicit Discriminator(double gain = kSpeGain) : gain_(gain) {}

    // Power-on reset: 10 ms period, counters at zero.
    void reset(uint64_t nowNs);

    // Comparator rms noise in volts at the comparator input.
    double noiseVolts() const;

    // Probability that the comparator is high with the threshold `th` and
    // the level `level` (both volts at the comparator).
    double highProbability(double th, double level) const;

    // Rate of noise-driven rising edges, per second.
    double noiseEdgeHz(double th, double level) const;

    // Probability that a pulse of `peak` volts (spread `spread` rms) at the
    // comparator makes a rising edge: it crosses the threshold from below.
    double pulseEdgeProbability(double th, double level, double peak, double spread) const;

    // Rate the counter sees from `edgeHz` true edges, through the deadtime.
    double countedHz(double edgeHz) const;

    // Rate counter: counts accumulate at `edgeHz` from `fromNs` to `toNs`;
    // each completed period latches a Poisson count.
    void accumulate(uint64_t fromNs, uint64_t toNs, double edgeHz, Rng &rng);
    void setPeriod(uint32_t code, uint64_t nowNs);
    int32_t lastCount() const { return lastCount_; }
    void setDeadtime(uint32_t counts) { deadtimeCounts_ = counts; }

    double gain() const { return gain_; }

    // Fault: the comparator output never goes high.
    void kill() { dead_ = true; }
    bool dead() const { return dead_; }

private:
    double gain_;
    uint64_t periodNs_ = kPeriodNs[0];
    uint64_t originNs_ = 0;  // start of the counting periods
    double expected_ = 0.0;  // expected counts so far in the running period
    int32_t lastCount_ = 0;
    uint32_t deadtimeCounts_ = kPowerOnDeadtime;
    bool dead_ = false;
};

}  // namespace halsim

#endif
