// Defects of the local-coincidence lines.
#include "board.h"
#include "faults/fault_groups.h"

namespace halsim {

namespace {

// The down-high line is open between its driver and the fixture: its
// receiver always sees it quiet.
void lcDownHighOpen(Board &b)
{
    b.localCoincidence().openLine(0);
}

// The up-low receiver's input filter is far too slow: it follows its line
// 20 us late, after the loopback test has read the status.
void lcUpLowReceiverSlow(Board &b)
{
    b.localCoincidence().slowReceiver(3, 20'000);
}

}  // namespace

std::span<const FaultDefinition> localCoincidenceFaults()
{
    static const FaultDefinition defs[] = {
        {{"lc_down_high_open", "local-coincidence down-high line open: its receiver never sees it driven"},
         lcDownHighOpen},
        {{"lc_up_low_receiver_slow",
          "local-coincidence up-low receiver 20 us slow: it answers after the status is read"},
         lcUpLowReceiverSlow},
    };
    return defs;
}

}  // namespace halsim
