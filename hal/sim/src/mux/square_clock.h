// A clock on a multiplexer input: a square wave of fixed frequency locked to
// board time, 0 / 0.5 V, rising at the start of each cycle from board time
// 0, its edges ramps of kEdgeNs through the oscillator's output and the
// multiplexer. The board's 20 MHz oscillator (the 1X clock) sits on input
// 0, the FPGA's 40 MHz clock on input 1.
#ifndef HAL_SIM_SQUARE_CLOCK_H
#define HAL_SIM_SQUARE_CLOCK_H

#include "mux_signal.h"

namespace halsim {

class SquareClock : public MuxSignal {
public:
    static constexpr double kOscillatorHz = 20.0e6;
    static constexpr double kFpgaClockHz = 40.0e6;
    static constexpr double kLowVolts = 0.0;
    static constexpr double kHighVolts = 0.5;
    // Duration of an edge (a linear ramp centred on it), ns.
    static constexpr double kEdgeNs = 3.0;

    explicit SquareClock(double hz) : hz_(hz) {}
    void render(const MuxWindow &w, double *out) const override;
    // The clock's level at board time `tNs`, volts.
    double volts(double tNs) const;

private:
    double hz_;
};

}  // namespace halsim

#endif
