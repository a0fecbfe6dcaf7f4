// The on-board LED: its power supply (read back on the slow-control ADC),
// its driver, whose peak current the brightness DAC sets, its connection to
// the FPGA's trigger path and the delay between a flash and the ATWD
// capture. An LED trigger makes the FPGA send the flash and launch the
// capture its delay later; the driver, opto-isolated from the FPGA, lights
// the LED a fixed time after the flash is sent. What the flash puts into
// the PMT and onto the multiplexer is the LED's pulse source
// (sources/led_source).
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
    // Flash-to-capture delay: the FPGA's two fixed 25 ns cycles, then 25 ns
    // per delay code.
    static constexpr double kDelayNsPerCode = 25.0;
    static constexpr double kFixedDelayCodes = 2.0;
    // From the flash the FPGA sends to the LED's light: the opto-isolator
    // and the driver's switch, ns.
    static constexpr double kDriverDelayNs = 520.0;
    // The driver's peak current: a floor its bias resistor sets and a part
    // the brightness DAC (10-bit) adds, amps.
    static constexpr double kFloorAmps = 0.010;
    static constexpr double kAmpsPerCount = 0.0002;
    // Flash-to-flash spread of the current, rms fraction.
    static constexpr double kFlashSpread = 0.02;
    // Width of the current pulse (FWHM), ns; the light follows it.
    static constexpr double kFlashFwhmNs = 8.0;
    // Current-sense amplifier onto the multiplexer's LED-current input,
    // volts per amp.
    static constexpr double kSenseVoltsPerAmp = 2.0;
    // Photoelectrons the light of one flash makes at the photocathode, per
    // amp of peak current.
    static constexpr double kPhotoelectronsPerAmp = 1000.0;

    // Power-on reset: supply off, trigger path off, delay 0.
    void reset();
    void supply(bool on) { supplyOn_ = on && !supplyOpen_; }
    void connectTrigger() { triggerPath_ = true; }
    void setDelay(uint32_t code) { delayCode_ = code; }

    bool supplyOn() const { return supplyOn_; }
    bool triggerPath() const { return triggerPath_; }
    // Whether an LED trigger's flash lights the LED: the trigger path is
    // connected and the supply on.
    bool flashes() const { return supplyOn_ && triggerPath_ && !dead_; }
    // Board time from the flash the FPGA sends to the capture's launch, ns.
    double flashToLaunchNs() const { return (delayCode_ + kFixedDelayCodes) * kDelayNsPerCode; }
    // The driver's peak current with the brightness DAC at `count`, amps.
    static double driveAmps(uint32_t count) { return kFloorAmps + kAmpsPerCount * count; }
    // The supply's read-back in slow-control ADC counts.
    uint16_t supplyAdcCount() const;

    // Faults: the LED open (no current, no light); the supply's output
    // open (it never comes up, its read-back stays 0).
    void kill() { dead_ = true; }
    void openSupply() { supplyOpen_ = true; }

private:
    bool supplyOn_ = false;
    bool triggerPath_ = false;
    uint32_t delayCode_ = 0;
    bool dead_ = false;
    bool supplyOpen_ = false;
};

}  // namespace halsim

#endif
