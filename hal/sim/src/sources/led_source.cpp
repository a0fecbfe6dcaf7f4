// The on-board LED's flashes and their photoelectrons; see led_source.h.
#include "sources/led_source.h"

#include <algorithm>
#include <cmath>

#include "dac_bank.h"
#include "hal/KEB_MB_pld.h"
#include "hv_base.h"
#include "leds.h"
#include "pmt.h"
#include "rng.h"

namespace halsim {

void LedSource::triggerPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const
{
    if (launch.trigger != TriggerKind::Led || !leds_.flashes()) return;
    const double lightNs = static_cast<double>(launch.launchNs) - leds_.flashToLaunchNs() + Leds::kDriverDelayNs;
    const double amps = Leds::driveAmps(dacs_.count(KEB_HAL_DAC_LED_BRIGHTNESS)) *
                        std::max(0.0, 1.0 + Leds::kFlashSpread * rng.gaussian());
    out.push_back(Pulse{lightNs, amps * Leds::kSenseVoltsPerAmp, Leds::kFlashFwhmNs, 0.0, PulseInput::Mux,
                        KEB_HAL_MUX_PMT_LED_CURRENT});

    const double hv = base_.volts(launch.launchNs);
    const double spe = tube_.speVolts(hv);
    if (!(spe > 0.0)) return;
    // Each photoelectron leaves the photocathode while the light lasts and
    // crosses the tube with its transit-time spread: a pulse of its own
    // charge at its own time, so the light's pulse holds the charge of its
    // photoelectrons and widens as their arrival times spread.
    const uint64_t photoelectrons = rng.poisson(amps * Leds::kPhotoelectronsPerAmp);
    const double arrivalNs = lightNs + tube_.transitNs(hv);
    const double spreadNs = std::hypot(Leds::kFlashFwhmNs, Pmt::kTransitSpreadFwhmNs) / kGaussFwhmPerSigma;
    for (uint64_t i = 0; i < photoelectrons; ++i) {
        const double atNs = arrivalNs + spreadNs * rng.gaussian();
        out.push_back(Pulse{atNs, Pmt::drawCharge(rng) * spe, Pmt::kFwhmNs});
    }
}

}  // namespace halsim
