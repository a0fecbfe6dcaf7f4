// The local-coincidence lines to the neighbouring modules, with the board
// in its test fixture: each transmit line is looped back to the receiver of
// the same line. The control register drives the lines (bit 8 down high,
// 9 down low, 10 up high, 11 up low); the status register reports, per
// line, 2 while it is quiet and 1 while it is driven: bits 12-15 the down
// lines, 8-11 the up lines, the high line in the lower two bits of each.
#ifndef HAL_SIM_LOCAL_COINCIDENCE_H
#define HAL_SIM_LOCAL_COINCIDENCE_H

#include <cstdint>

namespace halsim {

class LocalCoincidence {
public:
    // Time for a driven line to reach the receiver, ns.
    static constexpr uint64_t kLoopbackNs = 1000;

    // Power-on reset: control register 0, lines quiet.
    void reset();
    void writeControl(uint32_t value, uint64_t nowNs);
    uint32_t control() const { return control_; }
    uint32_t status(uint64_t nowNs) const;

private:
    uint32_t control_ = 0;
    uint32_t previous_ = 0;
    uint64_t changedNs_ = 0;
};

}  // namespace halsim

#endif
