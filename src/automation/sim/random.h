#pragma once
// A small, portable random stream (xoshiro256** seeded by splitmix64): the same seed gives the
// same numbers on every platform and standard library, which the standard distributions do not
// promise.
#include <cmath>
#include <cstdint>

namespace sl::automation::sim {

inline std::uint64_t splitmix64(std::uint64_t& x)
{
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class Random {
public:
    // One stream per purpose: the run's seed mixed with what the stream is for.
    Random(std::uint64_t seed, std::uint64_t stream, std::uint64_t purpose)
    {
        std::uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ull) ^ (purpose * 0x8CB92BA72F3D8DD7ull);
        for (auto& w : s_)
            w = splitmix64(x);
    }
    std::uint64_t next()
    {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Standard normal (Box-Muller).
    double normal()
    {
        const double u1 = 1.0 - uniform(), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    // Poisson count of mean lambda (normal approximation for large means).
    std::int64_t poisson(double lambda)
    {
        if (lambda <= 0)
            return 0;
        if (lambda > 50) {
            const double v = lambda + std::sqrt(lambda) * normal();
            return v < 0 ? 0 : static_cast<std::int64_t>(std::llround(v));
        }
        const double limit = std::exp(-lambda);
        std::int64_t k = 0;
        double p = uniform();
        while (p > limit) {
            ++k;
            p *= uniform();
        }
        return k;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

} // namespace sl::automation::sim
