// The flasher board: power, twelve LEDs with a common brightness and pulse
// width, a multiplexer routing one LED's current out, triggering from the
// FPGA and an identification text. Not yet modelled: the LED currents.
#ifndef HAL_SIM_FLASHER_H
#define HAL_SIM_FLASHER_H

#include <cstdint>
#include <string>

namespace halsim {

class Flasher {
public:
    // Power-on reset: board off, LEDs disabled, levels 0, multiplexer off.
    void reset(uint64_t seed);
    void power(bool on) { powered_ = on; }
    void enableLeds(uint16_t mask) { ledMask_ = mask & 0x0FFFu; }
    void setBrightness(uint8_t level) { brightness_ = level; }
    void setWidth(uint8_t level) { width_ = level; }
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

private:
    bool powered_ = false;
    bool flashing_ = false;
    uint16_t ledMask_ = 0;
    uint8_t brightness_ = 0;
    uint8_t width_ = 0;
    uint8_t mux_ = 0;
    std::string serial_;
};

}  // namespace halsim

#endif
