// The local-coincidence lines to the neighbouring modules, with the board
// in its test fixture: each transmit line is looped back to the receiver of
// the same line. The control register drives the lines (bit 8 down high,
// 9 down low, 10 up high, 11 up low); the status register reports, per
// line, 2 while its receiver sees it quiet and 1 while it sees it driven:
// bits 12-15 the down lines, 8-11 the up lines, the high line in the lower
// two bits of each. A receiver sees its line after the loopback's delay
// (driver, fixture cable, receiver), which differs from line to line.
#ifndef HAL_SIM_LOCAL_COINCIDENCE_H
#define HAL_SIM_LOCAL_COINCIDENCE_H

#include <cstdint>
#include <vector>

namespace halsim {

class LocalCoincidence {
public:
    // Lines, in control-bit order from bit 8: down high, down low, up high,
    // up low.
    static constexpr int kLines = 4;
    static constexpr int kFirstControlBit = 8;
    // Loopback delay of a line: nominal and its spread from line to line
    // (uniform, +/-), ns. The loopback test reads 10 us after it drives a
    // pattern and quiets the lines for 2 us between patterns.
    static constexpr uint64_t kLoopbackNs = 600;
    static constexpr uint64_t kLoopbackSpreadNs = 300;

    // Power-on reset: control register 0, lines quiet; the lines' delays
    // drawn from the seed; faults cleared.
    void reset(uint64_t seed);
    void writeControl(uint32_t value, uint64_t nowNs);
    uint32_t control() const { return writes_.back().value; }
    uint32_t status(uint64_t nowNs) const;
    // Loopback delay of `line`, ns.
    uint64_t delayNs(int line) const { return delayNs_[line]; }

    // Faults.
    // The line's loop is broken: its receiver always sees it quiet.
    void openLine(int line) { open_[line] = true; }
    // The line's receiver responds `ns` later than its loopback.
    void slowReceiver(int line, uint64_t ns) { delayNs_[line] += ns; }
    // The line is shorted to its driven level: its receiver always sees it driven.
    void stickLine(int line) { stuck_[line] = true; }

private:
    struct Write {
        uint64_t atNs;
        uint32_t value;
    };
    // Whether `line` was driven at `tNs`.
    bool drivenAt(int line, uint64_t tNs) const;

    // The control writes a receiver may still see, oldest first; the first
    // was in force before any of the others.
    std::vector<Write> writes_{{0, 0}};
    uint64_t delayNs_[kLines]{};
    bool open_[kLines]{};
    bool stuck_[kLines]{};
};

}  // namespace halsim

#endif
