// The on-board LED: its power supply (read back on the slow-control ADC),
// its brightness DAC, its connection to the trigger path and the delay
// between a flash and the ATWD capture. Not yet modelled: the light the
// flash puts into the PMT.
#ifndef HAL_SIM_LEDS_H
#define HAL_SIM_LEDS_H

#include <cstdint>

namespace halsim {

class Leds {
public:
    // Supply voltage with the supply on, volts.
    static constexpr double kSupplyVolts = 20.0;
    // Slow-control ADC counts per volt of LED supply (17 mV per count).
    static constexpr double kAdcCountsPerVolt = 1000.0 / 17.0;
    // Flash-to-capture delay per delay code, ns.
    static constexpr double kDelayNsPerCode = 25.0;

    // Power-on reset: supply off, trigger path off, delay 0.
    void reset();
    void supply(bool on) { supplyOn_ = on; }
    void connectTrigger() { triggerPath_ = true; }
    void setDelay(uint32_t code) { delayCode_ = code; }

    bool supplyOn() const { return supplyOn_; }
    bool triggerPath() const { return triggerPath_; }
    double delayNs() const { return delayCode_ * kDelayNsPerCode; }
    // The supply's read-back in slow-control ADC counts.
    uint16_t supplyAdcCount() const;

private:
    bool supplyOn_ = false;
    bool triggerPath_ = false;
    uint32_t delayCode_ = 0;
};

}  // namespace halsim

#endif
