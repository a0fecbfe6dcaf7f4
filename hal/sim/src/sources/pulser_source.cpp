// The front-end test pulser's pulses; see pulser_source.h.
#include "sources/pulser_source.h"

#include "dac_bank.h"
#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"
#include "pulser.h"

namespace halsim {

double PulserSource::amplitudeVolts() const
{
    return Pulser::amplitudeVolts(dacs_.count(KEB_HAL_DAC_INTERNAL_PULSER)) * pulser_.amplitudeScale();
}

Pulse PulserSource::pulseAt(double peakNs) const
{
    return Pulse{peakNs, amplitudeVolts(), Pulser::kFwhmNs};
}

double PulserSource::rateHz(uint64_t) const
{
    return pulser_.on() ? pulser_.rateHz() : 0.0;
}

uint64_t PulserSource::nextPulseNs(uint64_t tNs) const
{
    return pulser_.nextPulseNs(tNs);
}

double PulserSource::edgeProbability(const Comparator &c, uint64_t) const
{
    return c.pulseEdgeProbability(c.gain * amplitudeVolts(), 0.0);
}

std::optional<Pulse> PulserSource::drawEdgePulse(const Comparator &, uint64_t, Rng &) const
{
    return pulseAt(0.0);
}

// The FPGA strobes the pulser at the launch of a forced capture with the
// pulser bit, running or not.
void PulserSource::triggerPulses(const Launch &launch, std::vector<Pulse> &out, Rng &) const
{
    if (launch.trigger == TriggerKind::Forced && (launch.mask & KEB_HAL_TRIGGER_FADC_ALSO))
        out.push_back(pulseAt(static_cast<double>(launch.launchNs) + launch.edgeToPeakNs));
}

// While it runs, each grid pulse peaks edgeToPeakNs after its strobe; the
// one whose edge fired a discriminator trigger is in the capture already.
void PulserSource::windowPulses(const Launch &launch, std::vector<Pulse> &out, Rng &) const
{
    if (!pulser_.on()) return;
    const double from = launch.fromNs - launch.edgeToPeakNs - kWindowMarginNs;
    const double to = launch.toNs - launch.edgeToPeakNs + kWindowMarginNs;
    const double period = 1e9 / pulser_.rateHz();
    for (uint64_t t = pulser_.nextPulseNs(from > 0.0 ? static_cast<uint64_t>(from) : 0); static_cast<double>(t) < to;
         t = pulser_.nextPulseNs(static_cast<uint64_t>(static_cast<double>(t) + period)))
        if (launch.firedBy != this || t != launch.launchNs)
            out.push_back(pulseAt(static_cast<double>(t) + launch.edgeToPeakNs));
}

}  // namespace halsim
