// A clock on a multiplexer input: a square wave of fixed frequency locked to
// board time, 0 / 0.5 V. The board's 20 MHz oscillator (the 1X clock) sits
// on input 0, the FPGA's 40 MHz clock on input 1.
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

    explicit SquareClock(double hz);
    void render(const MuxWindow &w, double *out) const override;
    bool fixed() const override { return true; }

private:
    // std::fmod(x, period), exactly as it computes it.
    double phaseNs(double x) const;

    double periodNs_;
    // Quotients below this times the period are exact products.
    double exactQuotients_ = 0.0;
};

}  // namespace halsim

#endif
