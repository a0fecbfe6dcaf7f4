// A discriminator's comparator at one moment: its threshold, the level of
// the front end seen through the discriminator's gain, and the noise on
// that level, all in volts at the comparator. What every pulse source is
// asked about when the board counts edges or waits for one.
#ifndef HAL_SIM_COMPARATOR_H
#define HAL_SIM_COMPARATOR_H

namespace halsim {

struct Comparator {
    double thresholdVolts = 0.0;
    double levelVolts = 0.0;
    double gain = 1.0;        // from the front-end signal input to the comparator
    double noiseVolts = 1.0;  // rms, at the comparator
    bool dead = false;        // output stuck low
    bool stuckHigh = false;   // output stuck high: high, never an edge

    // Probability that the comparator is high with no pulse present.
    double highProbability() const;

    // Probability that a pulse of `peakVolts` (spread `spreadVolts` rms),
    // at the comparator, makes a rising edge: it crosses the threshold
    // while the comparator is low.
    double pulseEdgeProbability(double peakVolts, double spreadVolts) const;
};

}  // namespace halsim

#endif
