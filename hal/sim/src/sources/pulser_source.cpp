#include "sources/pulser_source.h"

#include "dac_bank.h"
#include "hal/KEB_MB_pld.h"
#include "pulser.h"

namespace halsim {

double PulserSource::amplitudeVolts() const
{
    return Pulser::amplitudeVolts(dacs_.count(KEB_HAL_DAC_INTERNAL_PULSER));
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
    return Pulse{0.0, amplitudeVolts(), Pulser::kFwhmNs};
}

}  // namespace halsim
