// The SPE and MPE discriminators and their rate counters. A discriminator
// is a comparator between its threshold DAC and the front-end level seen
// through its gain, referred to the pedestal DAC: it is high while
//   pedestal + gain x (signal + noise) > threshold.
// The rate counter counts the comparator's rising edges (the pulse sources'
// edge rates, see pulse_source.h) over fixed periods, with a
// non-paralysable deadtime. A discriminator-armed trigger fires on a rising
// edge of the comparator gated by the arming; a comparator already high when
// the trigger is armed makes that edge at once.
#ifndef HAL_SIM_DISCRIMINATOR_H
#define HAL_SIM_DISCRIMINATOR_H

#include <cstdint>

#include "comparator.h"

namespace halsim {

class Rng;

// Rising edges per second at a comparator, by the kind of source that
// makes them: random (Poisson) sources and periodic ones.
struct EdgeRates {
    double randomHz = 0.0;
    double periodicHz = 0.0;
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

    // Rate the counter sees from `edgeHz` true edges, through the deadtime.
    double countedHz(double edgeHz) const;

    // Rate counter: counts accumulate at `rates` from `fromNs` to `toNs`;
    // each completed period latches a Poisson count. Edges of periodic
    // sources are counted like random ones, at their mean rate.
    void accumulate(uint64_t fromNs, uint64_t toNs, const EdgeRates &rates, Rng &rng);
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
