// The flasher board's LED current pulses; see flasher_source.h.
#include "sources/flasher_source.h"

#include "flasher.h"
#include "hal/KEB_MB_pld.h"
#include "leds.h"
#include "rng.h"

namespace halsim {

void FlasherSource::triggerPulses(const Launch &launch, std::vector<Pulse> &out, Rng &rng) const
{
    if (launch.trigger != TriggerKind::Led) return;
    const int led = flasher_.routedLed();
    if (led == 0) return;
    Pulse p;
    p.fwhmNs = Flasher::kEdgeFwhmNs;
    p.flatNs = flasher_.flatNs();
    // The leading half height comes the firing latency after the flash; the
    // middle is half the full width at half height later.
    const double flashNs = static_cast<double>(launch.launchNs) - leds_.flashToLaunchNs();
    const double leadingNs = flashNs + flasher_.latencyNs(led) + Flasher::kTimeJitterNs * rng.gaussian();
    p.peakNs = leadingNs + 0.5 * (p.flatNs + p.fwhmNs);
    p.amplitudeVolts = -flasher_.pulseDepthVolts(led) * (1.0 + Flasher::kDepthJitter * rng.gaussian());
    p.input = PulseInput::Mux;
    p.muxInput = KEB_HAL_MUX_FLASHER_LED_CURRENT;
    out.push_back(p);
}

}  // namespace halsim
