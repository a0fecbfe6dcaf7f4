// The board's sixteen serial DACs and their power-on settings; see dac_bank.h.
#include "dac_bank.h"

#include "hal/KEB_MB_pld.h"

namespace halsim {

namespace {
// Nominal settings loaded at power-on, in channel order: ATWD A bank
// (sampling speed, ramp top, ramp rate), analog reference, ATWD B bank,
// pedestal, MPE and SPE thresholds, FADC reference, pulser amplitude, LED
// brightness, front-end clamp, flasher reference, multiplexer bias.
constexpr uint32_t kPowerOnCounts[DacBank::kChannels] = {850, 2097, 3000, 2048, 850, 2097, 3000, 1925,
                                                         550, 500,  700,  0,    0,   0,    450,  0};
}  // namespace

void DacBank::reset()
{
    for (int c = 0; c < kChannels; ++c) count_[c] = kPowerOnCounts[c];
}

int DacBank::bits(uint8_t channel)
{
    return channel < 8 ? 12 : 10;
}

void DacBank::write(uint8_t channel, uint32_t value)
{
    if (channel >= kChannels || (brokenMask_ >> channel) & 1u) return;
    count_[channel] = ((value & ((1u << bits(channel)) - 1u)) | stuckHigh_[channel]) & ~stuckLow_[channel];
}

uint32_t DacBank::count(uint8_t channel) const
{
    return channel < kChannels ? count_[channel] : 0;
}

double DacBank::volts(uint8_t channel) const
{
    if (channel >= kChannels) return 0.0;
    const double fullScale = channel == KEB_HAL_DAC_FAST_ADC_REF ? kFadcRefFullScaleVolts : kFullScaleVolts;
    return count_[channel] * fullScale * refScale_[channel] / static_cast<double>(1u << bits(channel));
}

}  // namespace halsim
