// The signal on one input of the analog multiplexer, as ATWD channel 3
// records it. Each of the eight inputs has one provider (board_wiring.cpp);
// the multiplexer adds its bias offset and the pulses routed to the input.
#ifndef HAL_SIM_MUX_SIGNAL_H
#define HAL_SIM_MUX_SIGNAL_H

#include <cstdint>

namespace halsim {

// The record an ATWD launch takes of the multiplexer.
struct MuxWindow {
    uint64_t launchNs = 0;       // board time the ATWD launched
    uint64_t clockEdgeNs = 0;    // the first edge of the board's 40 MHz clock at or after the launch
    double firstSampleNs = 0.0;  // board time of sample 0
    double samplePeriodNs = 1.0;
    int samples = 0;
};

class MuxSignal {
public:
    virtual ~MuxSignal() = default;
    // Writes the input's level at the window's samples (sample i at
    // firstSampleNs + i x samplePeriodNs), volts before the bias offset.
    virtual void render(const MuxWindow &w, double *out) const = 0;
    // Whether the level depends on the window alone, never on the board's
    // state: a change of the board leaves a pending record of such an
    // input unrendered (it reads the same later).
    virtual bool fixed() const { return false; }
};

}  // namespace halsim

#endif
