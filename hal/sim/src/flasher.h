// The flasher board: power, twelve LEDs with a common brightness and pulse
// width, a multiplexer routing one LED's current out, triggering from the
// FPGA and an identification text.
//
// Each LED's driver passes a current pulse that rises nearly linearly with
// the brightness setting above a small turn-on level (a slight compression
// towards the top) and lasts a flat top that grows linearly with the width
// setting, between edges of a few ns. A sense amplifier turns the selected
// LED's current into a downward pulse from a quiet level on the board's
// output to the main board's multiplexer (input 3); it cannot swing below
// 0 V, so a pulse is at most the quiet level deep. LEDs differ in
// efficiency from one to the next.
#ifndef HAL_SIM_FLASHER_H
#define HAL_SIM_FLASHER_H

#include <cstdint>
#include <string>

namespace halsim {

class Flasher {
public:
    static constexpr int kLeds = 12;
    // Flasher multiplexer inputs: 1-12 select that LED's current.
    static constexpr uint8_t kMuxFirstLed = 1;
    // The sense amplifier's output while the board is powered, volts. The
    // deepest pulse reaches 0 V; the brightness test's full-brightness pulse
    // (setting 127, about 0.47 V) stays above it.
    static constexpr double kQuietVolts = 0.6;
    // Pulse depth of a nominal LED per brightness step above the turn-on
    // level, volts (before compression): 127 gives about 0.47 V, which the
    // brightness test needs above 360 ATWD counts.
    static constexpr double kVoltsPerBrightness = 0.0038;
    static constexpr double kTurnOnBrightness = 2.0;
    // Relative loss of the driver's current at setting 255 (the loss grows
    // linearly with the setting): 0.4 % off a straight line at setting 19,
    // where the brightness test allows 5 %.
    static constexpr double kCompressionAt255 = 0.01;
    // LED efficiency from LED to LED (uniform, +/- fraction).
    static constexpr double kLedGainSpread = 0.10;
    // Pulse shape: a flat top of 4 ns plus 0.75 ns per width step between
    // Gaussian edges of 2 ns FWHM (the driver switches fast): full width at
    // half height 6 + 0.75 x setting ns, 7 to 50 samples at the width test's
    // sampling rate.
    static constexpr double kEdgeFwhmNs = 2.0;
    static constexpr double kMinFlatNs = 4.0;
    static constexpr double kFlatNsPerWidthStep = 0.75;
    // The width latch holds 7 bits: 128 settings, a larger level keeps its
    // low bits.
    static constexpr uint8_t kWidthMask = 0x7F;
    // From the flash the FPGA sends on an LED trigger to the current pulse's
    // leading half height at the main board (trigger cable, the board's
    // synchroniser and driver), and its spread from LED to LED (uniform,
    // +/-). With the tests' flash-to-capture delays the pulse lies inside
    // both records (MODEL.md).
    static constexpr double kFireLatencyNs = 265.0;
    static constexpr double kLatencySpreadNs = 2.0;
    // Flash-to-flash jitter of the pulse: depth (fraction, rms) and time (ns
    // rms, the board's clocked driver).
    static constexpr double kDepthJitter = 0.01;
    static constexpr double kTimeJitterNs = 0.02;

    // Power-on reset: board off, registers cleared, multiplexer off; the
    // LEDs' efficiencies drawn from the seed; faults cleared.
    void reset(uint64_t seed);
    // Powering the board up clears its registers (its controller restarts).
    void power(bool on);
    void enableLeds(uint16_t mask) { ledMask_ = mask & 0x0FFFu; }
    void setBrightness(uint8_t level) { brightness_ = level; }
    void setWidth(uint8_t level) { width_ = level & kWidthMask; }
    void selectMux(uint8_t input) { mux_ = input; }
    void triggering(bool on) { flashing_ = on; }

    bool powered() const { return powered_; }
    uint16_t ledMask() const { return ledMask_; }
    uint8_t brightness() const { return brightness_; }
    uint8_t width() const { return width_; }
    uint8_t mux() const { return mux_; }
    bool flashing() const { return flashing_; }
    // Identification text; empty while the board is off (it does not answer).
    const char *serial() const { return powered_ ? serial_.c_str() : ""; }

    // The output's level between pulses, volts.
    double quietVolts() const { return powered_ ? kQuietVolts : 0.0; }
    // The LED (1-12) whose current a flash now puts on the output, 0 for
    // none: the board flashing, the multiplexer on an enabled, working LED.
    int routedLed() const;
    // Depth of that LED's pulse at the present settings, volts (positive).
    double pulseDepthVolts(int led) const;
    // Length of the pulse's flat top at the present width setting, ns.
    double flatNs() const;
    // From the trigger to the leading half height of LED `led`'s pulse, ns.
    double latencyNs(int led) const { return latencyNs_[led - 1]; }

    // Faults.
    void killLed(int led) { deadMask_ |= static_cast<uint16_t>(1u << (led - 1)); }
    // Register data lines stuck low in the brightness or the width latch.
    void stickBrightnessLow(uint8_t mask) { brightnessStuckLow_ |= mask; }
    void stickWidthLow(uint8_t mask) { widthStuckLow_ |= mask; }
    void stickBrightnessHigh(uint8_t mask) { brightnessStuckHigh_ |= mask; }
    void stickWidthHigh(uint8_t mask) { widthStuckHigh_ |= mask; }

private:
    bool powered_ = false;
    bool flashing_ = false;
    uint16_t ledMask_ = 0;
    uint8_t brightness_ = 0;
    uint8_t width_ = 0;
    uint8_t mux_ = 0;
    double ledGain_[kLeds]{};
    double latencyNs_[kLeds]{};
    uint16_t deadMask_ = 0;
    uint8_t brightnessStuckLow_ = 0;
    uint8_t widthStuckLow_ = 0;
    uint8_t brightnessStuckHigh_ = 0;
    uint8_t widthStuckHigh_ = 0;
    std::string serial_;
};

}  // namespace halsim

#endif
