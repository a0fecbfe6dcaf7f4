// The board's deterministic random numbers: splitmix64 to derive seeds,
// xoshiro256** as the generator, and distributions built only from integer
// arithmetic and correctly specified maths, so that one seed gives the same
// numbers on every run of the same build. Normal deviates by the ziggurat
// method (exact: rejection from 128 equal-area layers).
#ifndef HAL_SIM_RNG_H
#define HAL_SIM_RNG_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace halsim {

// The ziggurat of the standard normal density f(x) = exp(-x^2 / 2): 128
// layers of equal area kZigguratArea, layer i spanning |x| < edge[i] (the
// base layer, i = 0, holds the tail beyond kZigguratTail as a rectangle of
// that area); a point under layer i's inner part (|u| < ratio[i]) is under
// the density at once.
struct Ziggurat {
    static constexpr int kLayers = 128;
    static constexpr double kTail = 3.442619855899;
    static constexpr double kArea = 9.91256303526217e-3;
    std::array<double, kLayers + 1> edge{};
    std::array<double, kLayers> ratio{};

    Ziggurat()
    {
        double f = std::exp(-0.5 * kTail * kTail);
        edge[0] = kArea / f;
        edge[1] = kTail;
        edge[kLayers] = 0.0;
        for (int i = 2; i < kLayers; ++i) {
            edge[i] = std::sqrt(-2.0 * std::log(kArea / edge[i - 1] + f));
            f = std::exp(-0.5 * edge[i] * edge[i]);
        }
        for (int i = 0; i < kLayers; ++i) ratio[i] = edge[i + 1] / edge[i];
    }
};
inline const Ziggurat kZiggurat;

// One step of splitmix64: a well-mixed 64-bit value from a counter state.
inline uint64_t splitmix64(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A seed for an independent stream: the board seed mixed with a stream key
// (a peripheral's salt, a capture number, a channel).
inline uint64_t deriveSeed(uint64_t seed, uint64_t key)
{
    uint64_t s = seed ^ (key * 0xD1B54A32D192ED03ull);
    splitmix64(s);
    return splitmix64(s);
}

// xoshiro256**, seeded through splitmix64; never all-zero.
class Rng {
public:
    explicit Rng(uint64_t seed = 0) { reseed(seed); }

    void reseed(uint64_t seed)
    {
        uint64_t s = seed;
        for (auto &w : s_) w = splitmix64(s);
    }

    uint64_t next() { return step(s_[0], s_[1], s_[2], s_[3]); }

    // Uniform in [0, 1) with 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uniform in (0, 1]: safe to take the logarithm of.
    double uniformOpen() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }

    // Standard normal deviate by the ziggurat method: one 64-bit draw picks
    // the layer (low 7 bits) and the abscissa (high 53 bits); the rare
    // points outside a layer's inner part are accepted under the density,
    // or drawn from the tail by Marsaglia's method.
    double gaussian()
    {
        double x;
        gaussians(&x, 1);
        return x;
    }

    // `n` standard normal deviates into `out`, as gaussian() draws them one
    // by one, with the generator's state kept in registers.
    void gaussians(double *out, int n)
    {
        uint64_t s0 = s_[0], s1 = s_[1], s2 = s_[2], s3 = s_[3];
        for (int k = 0; k < n;) {
            const uint64_t bits = step(s0, s1, s2, s3);
            const int i = layer(bits);
            const double u = abscissa(bits);
            if (std::fabs(u) < kZiggurat.ratio[i]) {
                out[k++] = u * kZiggurat.edge[i];
                continue;
            }
            s_[0] = s0, s_[1] = s1, s_[2] = s2, s_[3] = s3;
            if (outsideInnerPart(i, u, out[k])) ++k;
            s0 = s_[0], s1 = s_[1], s2 = s_[2], s3 = s_[3];
        }
        s_[0] = s0, s_[1] = s1, s_[2] = s2, s_[3] = s3;
    }

    // Poisson deviate of mean `mean`: inversion by multiplication for small
    // means, a rounded normal approximation above kPoissonNormalFrom.
    uint64_t poisson(double mean)
    {
        constexpr double kPoissonNormalFrom = 64.0;
        if (!(mean > 0.0)) return 0;
        if (mean >= kPoissonNormalFrom) {
            const double x = std::floor(mean + std::sqrt(mean) * gaussian() + 0.5);
            return x < 0.0 ? 0 : static_cast<uint64_t>(x);
        }
        const double limit = std::exp(-mean);
        uint64_t k = 0;
        double p = uniform();
        while (p > limit) {
            ++k;
            p *= uniform();
        }
        return k;
    }

    // Binomial deviate: successes in `n` trials of chance `p`. No draw when
    // the outcome is sure (p 0 or 1); inversion for a mean below
    // kBinomialNormalFrom, a rounded normal above, on the rarer outcome.
    uint64_t binomial(uint64_t n, double p)
    {
        constexpr double kBinomialNormalFrom = 64.0;
        if (n == 0 || !(p > 0.0)) return 0;
        if (p >= 1.0) return n;
        if (p > 0.5) return n - binomial(n, 1.0 - p);
        const double count = static_cast<double>(n);
        const double mean = count * p;
        if (mean >= kBinomialNormalFrom) {
            const double x = std::floor(mean + std::sqrt(mean * (1.0 - p)) * gaussian() + 0.5);
            return x < 0.0 ? 0 : std::min(n, static_cast<uint64_t>(x));
        }
        const double odds = p / (1.0 - p);
        double u = uniform();
        double pk = std::pow(1.0 - p, count);
        uint64_t k = 0;
        while (u > pk && k < n) {
            u -= pk;
            pk *= static_cast<double>(n - k) / static_cast<double>(k + 1) * odds;
            ++k;
        }
        return k;
    }

    // Exponential deviate of mean `mean`.
    double exponential(double mean) { return -mean * std::log(uniformOpen()); }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    // One step of xoshiro256** on the state words s0..s3: the output.
    static uint64_t step(uint64_t &s0, uint64_t &s1, uint64_t &s2, uint64_t &s3)
    {
        const uint64_t result = rotl(s1 * 5, 7) * 9;
        const uint64_t t = s1 << 17;
        s2 ^= s0;
        s3 ^= s1;
        s1 ^= s2;
        s0 ^= s3;
        s2 ^= t;
        s3 = rotl(s3, 45);
        return result;
    }

    // The ziggurat's layer and abscissa (in [-1, 1)) of a 64-bit draw.
    static int layer(uint64_t bits) { return static_cast<int>(bits & (Ziggurat::kLayers - 1)); }
    static double abscissa(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-52 - 1.0; }

    // A draw outside layer i's inner part: the tail's deviate for the base
    // layer, else x = u edge[i] if the point falls under the density.
    // False when it is rejected (draw again).
    bool outsideInnerPart(int i, double u, double &x)
    {
        const Ziggurat &z = kZiggurat;
        if (i == 0) {
            x = u < 0.0 ? -normalTail() : normalTail();
            return true;
        }
        x = u * z.edge[i];
        const double f0 = std::exp(-0.5 * (z.edge[i] * z.edge[i] - x * x));
        const double f1 = std::exp(-0.5 * (z.edge[i + 1] * z.edge[i + 1] - x * x));
        return f1 + uniform() * (f0 - f1) < 1.0;
    }

    // A normal deviate beyond the ziggurat's tail edge (Marsaglia 1964).
    double normalTail()
    {
        double x, y;
        do {
            x = std::log(uniformOpen()) / Ziggurat::kTail;
            y = std::log(uniformOpen());
        } while (-2.0 * y < x * x);
        return Ziggurat::kTail - x;
    }

    uint64_t s_[4]{};
};

}  // namespace halsim

#endif
