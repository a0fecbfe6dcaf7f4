// The board's sixteen serial DACs. Channels 0-7 are 12-bit parts, 8-15
// 10-bit parts; a serial DAC shifts in the word it is sent and keeps only
// its own width, so a value beyond the range loads its low bits.
#ifndef HAL_SIM_DAC_BANK_H
#define HAL_SIM_DAC_BANK_H

#include <cstdint>

namespace halsim {

class DacBank {
public:
    static constexpr int kChannels = 16;
    // Full-scale output of every DAC but the FADC reference.
    static constexpr double kFullScaleVolts = 5.0;
    // The FADC reference DAC (channel 10) has a 2.5 V reference.
    static constexpr double kFadcRefFullScaleVolts = 2.5;

    // Power-on reset: the boot loader loads the board's nominal settings.
    void reset();

    // Loads `value`; only the low bits of the channel's width are kept. A
    // channel whose load line is broken keeps its output (see breakLoad).
    void write(uint8_t channel, uint32_t value);

    // The count held by `channel`, 0 for a channel that does not exist.
    uint32_t count(uint8_t channel) const;

    // Output voltage of `channel`, through its reference (see scaleReference).
    double volts(uint8_t channel) const;

    // Width in bits of `channel`.
    static int bits(uint8_t channel);

    // Faults: writes to `channel` are lost; the reference of `channel` is
    // scaled by `factor` (a wrong reference part fitted).
    void breakLoad(uint8_t channel) { brokenMask_ |= 1u << channel; }
    void scaleReference(uint8_t channel, double factor) { refScale_[channel] = factor; }
    // Fault: data bits of `channel` stuck high or low: the count it holds,
    // the one loaded now and every later one, has them forced.
    void stickBits(uint8_t channel, uint32_t highMask, uint32_t lowMask)
    {
        stuckHigh_[channel] |= highMask;
        stuckLow_[channel] |= lowMask;
        count_[channel] = (count_[channel] | stuckHigh_[channel]) & ~stuckLow_[channel];
    }

private:
    uint32_t count_[kChannels]{};
    double refScale_[kChannels]{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t brokenMask_ = 0;
    uint32_t stuckHigh_[kChannels]{};
    uint32_t stuckLow_[kChannels]{};
};

}  // namespace halsim

#endif
