// A pulse on an analog input of the board: a flat top of some length (none
// for a plain peak) with Gaussian edges, upward or downward, entering at the
// front-end signal input or at one input of the analog multiplexer.
#ifndef HAL_SIM_PULSE_H
#define HAL_SIM_PULSE_H

#include <cmath>
#include <cstdint>

namespace halsim {

// Where a pulse enters the board.
enum class PulseInput : uint8_t {
    Signal,  // the front-end signal input: ATWD channels 0-2, the FADC, the discriminators
    Mux,     // an input of the analog multiplexer (Pulse::muxInput), seen on ATWD channel 3
};

struct Pulse {
    // Middle of the pulse: its peak, or the middle of its flat top. Sources
    // give it in board time; inside a capture it counts from the first sample.
    double peakNs = 0.0;
    // Height, volts at the input it enters; negative for a downward pulse.
    double amplitudeVolts = 0.0;
    // Full width at half maximum of the Gaussian (of each edge's Gaussian
    // for a flat top).
    double fwhmNs = 1.0;
    // Length of the flat top; 0 for a Gaussian peak.
    double flatNs = 0.0;
    PulseInput input = PulseInput::Signal;
    uint8_t muxInput = 0;  // with PulseInput::Mux: multiplexer input 0-7
};

// 4 ln 2: a Gaussian of unit full width at half maximum.
inline constexpr double kGaussFwhmExponent = 2.772588722239781;
// Full width at half maximum of a Gaussian of unit standard deviation.
inline constexpr double kGaussFwhmPerSigma = 2.3548200450309493;
// Area of a Gaussian of unit height and unit full width at half maximum.
inline constexpr double kGaussFwhmArea = 1.0644670194312262;

// Beyond this many widths of its edge a pulse is 0: exp(-4 ln 2 x 36) is
// 1e-43, and the exponential's underflow is costly.
inline constexpr double kPulseNegligibleWidths = 6.0;

// The pulse's voltage at `tNs` on its own time axis.
inline double pulseVolts(const Pulse &p, double tNs)
{
    const double off = std::fabs(tNs - p.peakNs) - 0.5 * p.flatNs;
    if (off <= 0.0) return p.amplitudeVolts;
    const double x = off / p.fwhmNs;
    if (x > kPulseNegligibleWidths) return 0.0;
    return p.amplitudeVolts * std::exp(-kGaussFwhmExponent * x * x);
}

// Adds the pulse's voltage at the samples t = i x periodNs, i in [0, n), to
// out[i]. Samples well beyond its negligible widths, where pulseVolts is 0,
// are skipped: they would add nothing (a pulse of no width or a negative
// flat top, which has no such reach, goes to every sample).
inline void addPulseVolts(const Pulse &p, double periodNs, int n, double *out)
{
    int from = 0, to = n - 1;
    if (p.fwhmNs > 0.0 && p.flatNs >= 0.0 && periodNs > 0.0) {
        const double reach = 0.5 * p.flatNs + (kPulseNegligibleWidths + 1.0) * p.fwhmNs + periodNs;
        const double first = std::floor((p.peakNs - reach) / periodNs);
        const double last = std::ceil((p.peakNs + reach) / periodNs);
        if (first > 0.0) from = first < n ? static_cast<int>(first) : n;
        if (last < n - 1) to = last >= 0.0 ? static_cast<int>(last) : -1;
    }
    for (int i = from; i <= to; ++i) out[i] += pulseVolts(p, i * periodNs);
}

// The pulse after a shaping amplifier whose impulse response is a Gaussian
// of `shapingFwhmNs`: the edges widen (widths add in quadrature) and the
// charge is kept, so a peak shorter than the shaping comes out lower.
inline Pulse shaped(const Pulse &p, double shapingFwhmNs)
{
    Pulse s = p;
    s.fwhmNs = std::hypot(p.fwhmNs, shapingFwhmNs);
    if (p.flatNs == 0.0)
        s.amplitudeVolts *= p.fwhmNs / s.fwhmNs;
    else
        s.amplitudeVolts *= (p.flatNs + kGaussFwhmArea * p.fwhmNs) / (p.flatNs + kGaussFwhmArea * s.fwhmNs);
    return s;
}

}  // namespace halsim

#endif
