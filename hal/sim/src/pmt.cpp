// The photomultiplier tube: gain, charge spectrum, dark rate, transit time; see pmt.h.
#include "pmt.h"

#include <algorithm>
#include <cmath>

#include "pulse.h"
#include "rng.h"

namespace halsim {

namespace {
constexpr uint64_t kBuildSalt = 0x93A7'0001;
constexpr double kElectronCoulombs = 1.602176634e-19;
constexpr double kReferenceVolts = 1200.0;
// Beyond this many sigma the Gaussian tail of erfc is taken from its
// asymptotic series (exp(x^2) would overflow).
constexpr double kAsymptoticFrom = 20.0;
constexpr double kSqrtPi = 1.7724538509055159;

// exp(x^2) erfc(x) for x >= 0, without overflow.
double scaledErfc(double x)
{
    if (x < kAsymptoticFrom) return std::exp(x * x) * std::erfc(x);
    const double inv = 1.0 / (x * x);
    return (1.0 - 0.5 * inv + 0.75 * inv * inv) / (x * kSqrtPi);
}

// P(N > d), N Gaussian of rms sigma.
double gaussAbove(double d, double sigma)
{
    return 0.5 * std::erfc(d / (sigma * std::sqrt(2.0)));
}
}  // namespace

void Pmt::reset(uint64_t seed)
{
    Rng build(deriveSeed(seed, kBuildSalt));
    gainFactor_ = 1.0 + kGainSpread * (2.0 * build.uniform() - 1.0);
    darkFactor_ = 1.0 + kDarkRateSpread * (2.0 * build.uniform() - 1.0);
    dead_ = false;
}

double Pmt::speVolts(double hvVolts) const
{
    if (dead_ || hvVolts <= 0.0) return 0.0;
    const double gain = kGainAt1200 * gainFactor_ * std::pow(hvVolts / kReferenceVolts, kGainExponent);
    return gain * kElectronCoulombs * kLoadOhms / (kGaussFwhmArea * kFwhmNs * 1e-9);
}

double Pmt::darkRateHz(double hvVolts) const
{
    if (dead_ || hvVolts <= 0.0) return 0.0;
    const double thermionic = kThermionicHz * (1.0 - std::exp(-hvVolts / kCollectionVolts));
    const double field = kFieldEmissionHzAt1200 * std::exp((hvVolts - kReferenceVolts) / kFieldEmissionVolts);
    return darkFactor_ * (thermionic + field);
}

double Pmt::transitNs(double hvVolts) const
{
    return kTransitNsAt1200 * std::sqrt(kReferenceVolts / std::max(hvVolts, 1.0));
}

double Pmt::drawCharge(Rng &rng)
{
    if (rng.uniform() >= kPeakFraction) return rng.exponential(kLowChargeMean);
    double q = -1.0;
    while (q < 0.0) q = 1.0 + kPeakSigma * rng.gaussian();
    return q;
}

// The peak: a Gaussian of width kPeakSigma widened by the noise.
double Pmt::peakChanceAbove(double x, double noise)
{
    return gaussAbove(x - 1.0, std::hypot(kPeakSigma, noise));
}

// An exponential of mean s plus Gaussian noise n exceeds x with
// Q(x/n) + exp(n^2/2s^2 - x/s) Phi(x/n - n/s); where n/s is large the
// second term is written as exp(-x^2/2n^2) times the scaled erfc, so that
// it neither overflows nor underflows.
double Pmt::lowChanceAbove(double x, double noise)
{
    const double s = kLowChargeMean;
    if (noise <= 0.0) return x <= 0.0 ? 1.0 : std::exp(-x / s);
    const double z = (noise / s - x / noise) / std::sqrt(2.0);
    const double tail = z < 0.0 ? std::exp(0.5 * noise * noise / (s * s) - x / s) * 0.5 * std::erfc(z)
                                : std::exp(-0.5 * x * x / (noise * noise)) * 0.5 * scaledErfc(z);
    return gaussAbove(x, noise) + tail;
}

double Pmt::chanceAbove(double x, double noise)
{
    return kPeakFraction * peakChanceAbove(x, noise) + (1.0 - kPeakFraction) * lowChanceAbove(x, noise);
}

}  // namespace halsim
