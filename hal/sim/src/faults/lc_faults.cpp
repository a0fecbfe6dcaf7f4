// Defects of the local-coincidence lines.
#include "faults/fault_groups.h"

namespace halsim {

std::span<const FaultDefinition> localCoincidenceFaults()
{
    static const FaultDefinition defs[] = {
        // Open between its driver and the fixture.
        {{"lc_down_high_open", "local-coincidence down-high line open: its receiver never sees it driven"},
         "lc.down_high.open"},
        // The receiver's input filter is far too slow: it follows its line
        // after the loopback test has read the status.
        {{"lc_up_low_receiver_slow",
          "local-coincidence up-low receiver 20 us slow: it answers after the status is read"},
         "lc.up_low.slow=20"},
    };
    return defs;
}

}  // namespace halsim
