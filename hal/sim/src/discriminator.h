// The SPE and MPE discriminators and their rate counters. A discriminator
// is a comparator between its threshold DAC and the front-end level seen
// through its gain, referred to the pedestal DAC: it is high while
//   pedestal + gain x (signal + noise) > threshold.
// The rate counter counts the comparator's rising edges over fixed periods,
// with a non-paralysable deadtime: random (Poisson) edges at their rate,
// the pulses of periodic sources (the pulser) one by one, each with its
// chance of making an edge, lost only while the counter is dead. A
// discriminator-armed trigger fires on a rising edge of the comparator
// gated by the arming; a comparator already high when the trigger is armed
// makes that edge at once.
#ifndef HAL_SIM_DISCRIMINATOR_H
#define HAL_SIM_DISCRIMINATOR_H

#include <cstdint>

#include "comparator.h"

namespace halsim {

class Rng;

// What a comparator sees over a stretch of time: rising edges per second of
// the random (Poisson) sources, and the pulses per second of the periodic
// ones with the edges they make (rate x chance). With one periodic source,
// its grid (pulses at gridFirstNs + k x gridPeriodNs), so that a stretch
// holds the whole pulses that fall in it; a grid period of 0 counts them
// at their rate.
struct EdgeRates {
    double randomHz = 0.0;
    double periodicHz = 0.0;
    double periodicEdgeHz = 0.0;
    double gridPeriodNs = 0.0;
    double gridFirstNs = 0.0;

    // Periodic pulses from `fromNs` up to (not including) `toNs`.
    double pulsesBetween(uint64_t fromNs, uint64_t toNs) const;
};

// What a counter registers from EdgeRates through its deadtime: random
// edges per second, and the periodic pulses as binomial trials (so many
// trials per pulse, each counted with a chance), which keeps the count's
// mean and spread: exact when every pulse is sure to count or to be lost.
struct CountedRates {
    double randomHz = 0.0;
    double trialsPerPulse = 0.0;
    double trialChance = 0.0;
    // Counts per periodic pulse on average.
    double perPulse() const { return trialsPerPulse * trialChance; }
};

class Discriminator {
public:
    // Gain from the front-end signal input to the comparator: 9.6 x 2449 / 249
    // for the SPE discriminator, 9.6 for the MPE discriminator.
    static constexpr double kSpeGain = 9.6 * 2449.0 / 249.0;
    static constexpr double kMpeGain = 9.6;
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

    // The comparator with threshold `thresholdVolts` and front-end level
    // `levelVolts` (both at the comparator).
    Comparator comparator(double thresholdVolts, double levelVolts) const;

    // Rate the counter sees from `edgeHz` random edges alone, through the deadtime.
    double countedHz(double edgeHz) const;

    // What the counter registers from `rates`. Alone, periodic pulses are
    // each counted with their chance c of an edge while their spacing
    // exceeds the deadtime; a deadtime spanning m - 1 more pulses loses
    // those after a counted one, every time. Random edges take the
    // counter's dead time from each other and from the counted pulses, and
    // the pulses lose, at random, the time the random edges kill.
    CountedRates counted(const EdgeRates &rates) const;

    // Rate counter: counts accumulate at `rates` from `fromNs` to `toNs`;
    // each completed period latches its count: Poisson for the random
    // edges, the sure pulses as they are, binomial for the others.
    void accumulate(uint64_t fromNs, uint64_t toNs, const EdgeRates &rates, Rng &rng);
    // Only the last period to complete by `toNs` can be read: when the
    // counting from `fromNs` would run through earlier periods, forgets the
    // running period and returns the start of that last one, where the
    // counting resumes; else returns `fromNs`.
    uint64_t skipUnread(uint64_t fromNs, uint64_t toNs);
    // One pulse now, outside the periodic sources (the pulser fired by a
    // forced trigger), counted with `chance`.
    void countPulse(double chance);
    void setPeriod(uint32_t code, uint64_t nowNs);
    int32_t lastCount() const { return lastCount_; }
    void setDeadtime(uint32_t counts) { deadtimeCounts_ = counts; }

    double gain() const { return gain_; }

    // Fault: the comparator output never goes high.
    void kill() { dead_ = true; }
    bool dead() const { return dead_; }
    // Fault: the rate counter never counts; it reads 0.
    void killCounter() { counterDead_ = true; }
    // Fault: the comparator output never goes low.
    void stickHigh() { stuckHigh_ = true; }
    // Fault: the counter's clear line is stuck: each period adds to the
    // count, which reads the total since power-on.
    void stickCounter() { counterUncleared_ = true; }

private:
    // Counts expected in the running period.
    struct Expected {
        double random = 0.0;   // random edges counted
        double sure = 0.0;     // periodic pulses sure to count
        double trials = 0.0;   // binomial trials of the other pulses
        double counted = 0.0;  // of which expected to count
    };
    void add(uint64_t fromNs, uint64_t toNs, const EdgeRates &rates, const CountedRates &c);
    void addTrials(double trials, double chance);
    void latch(Rng &rng);

    double gain_;
    uint64_t periodNs_ = kPeriodNs[0];
    uint64_t originNs_ = 0;  // start of the counting periods
    Expected expected_;
    int32_t lastCount_ = 0;
    uint32_t deadtimeCounts_ = kPowerOnDeadtime;
    bool dead_ = false;
    bool counterDead_ = false;
    bool stuckHigh_ = false;
    bool counterUncleared_ = false;
};

}  // namespace halsim

#endif
