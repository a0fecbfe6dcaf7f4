// The board's deterministic random numbers: splitmix64 to derive seeds,
// xoshiro256** as the generator, and distributions built only from integer
// arithmetic and correctly specified maths, so that one seed gives the same
// numbers on every run of the same build.
#ifndef HAL_SIM_RNG_H
#define HAL_SIM_RNG_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace halsim {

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
        hasSpare_ = false;
    }

    uint64_t next()
    {
        const uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // Uniform in [0, 1) with 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uniform in (0, 1]: safe to take the logarithm of.
    double uniformOpen() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }

    // Standard normal deviate by Marsaglia's polar method (pairs, one kept).
    double gaussian()
    {
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        double u, v, s;
        do {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * f;
        hasSpare_ = true;
        return u * f;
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
    uint64_t s_[4]{};
    double spare_ = 0.0;
    bool hasSpare_ = false;
};

}  // namespace halsim

#endif
