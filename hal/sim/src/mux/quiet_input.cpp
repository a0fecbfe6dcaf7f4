// A multiplexer input with no signal of its own; see quiet_input.h.
#include "mux/quiet_input.h"

namespace halsim {

void QuietInput::render(const MuxWindow &w, double *out) const
{
    for (int i = 0; i < w.samples; ++i) out[i] = 0.0;
}

}  // namespace halsim
