// Multiplexer input 3, the flasher board's output; see flasher_output.h.
#include "mux/flasher_output.h"

#include "flasher.h"

namespace halsim {

void FlasherOutput::render(const MuxWindow &w, double *out) const
{
    const double level = flasher_.quietVolts();
    for (int i = 0; i < w.samples; ++i) out[i] = level;
}

}  // namespace halsim
