#include "Analyzer/VectorMath.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// x86-64 machines with AVX-512 or AVX2 get builds of the loops with 8- or 4-wide
// doubles; others (and other architectures) the baseline build. No fused
// multiply-add is used in any of them, so all give the same results.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define MELKO_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define MELKO_VECTOR_CLONES
#endif

namespace melko {

namespace {

constexpr double kLog10Of2 = 0.301029995663981195213738894724493027;
constexpr double kLog10OfE = 0.434294481903251827651128918916605082;
constexpr double kLog2OfE = 1.44269504088896340735992468100189214;

// log10(x) for a positive normal float (or +infinity), with a relative error
// near 1e-15: x = 2^e * m with m in [sqrt(1/2), sqrt(2)), and
// ln(m) = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172.
inline double log10Core(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const std::int32_t e = static_cast<std::int32_t>(bits - 0x3f3504f3u) >> 23;
    const float m = std::bit_cast<float>(bits - (static_cast<std::uint32_t>(e) << 23));
    const double f = static_cast<double>(m) - 1.0;  // exact
    const double s = f / (2.0 + f);
    const double z = s * s;
    // 2 * (1 + z/3 + z^2/5 + ... + z^8/17): the next term is below 1e-15 relative.
    const double p =
        2.0 +
        z * (2.0 / 3 +
             z * (2.0 / 5 +
                  z * (2.0 / 7 + z * (2.0 / 9 + z * (2.0 / 11 + z * (2.0 / 13 + z * (2.0 / 15 + z * (2.0 / 17))))))));
    return static_cast<double>(e) * kLog10Of2 + (s * p) * kLog10OfE;
}

// exp(x) in single precision, within about one unit in the last place:
// x = k ln 2 + r with |r| <= ln(2)/2 (ln 2 in two parts, so r is exact),
// exp(r) by its series to r^7, then scaled by 2^k in two steps so that every
// k of float's range (and beyond: the result overflows or underflows) works.
inline float expCore(float xf) {
    // |x| beyond 150 (infinities too) becomes 150 with its sign: outside float's
    // range either way. Done on the bits, which vectorises where a floating-point
    // comparison would not; NaN stays NaN.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(xf);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    const std::uint32_t limit = std::bit_cast<std::uint32_t>(150.0f);
    const bool beyond = magnitude > limit && magnitude <= 0x7f800000u;
    const float x = std::bit_cast<float>(beyond ? (bits & 0x80000000u) | limit : bits);

    constexpr float shifter = 0x1.8p23f;  // rounds to an integer in the low bits
    const float t = x * static_cast<float>(kLog2OfE) + shifter;
    const float k = t - shifter;
    const std::int32_t ki = std::bit_cast<std::int32_t>(t) - std::bit_cast<std::int32_t>(shifter);
    const float r = (x - k * 0.693359375f) - k * -2.12194440e-4f;
    const float p =
        1.0f +
        r * (1.0f + r * (1.0f / 2 +
                         r * (1.0f / 6 + r * (1.0f / 24 + r * (1.0f / 120 + r * (1.0f / 720 + r * (1.0f / 5040)))))));
    const std::int32_t k1 = ki / 2;
    const std::int32_t k2 = ki - k1;
    const float s1 = std::bit_cast<float>(static_cast<std::uint32_t>(k1 + 127) << 23);
    const float s2 = std::bit_cast<float>(static_cast<std::uint32_t>(k2 + 127) << 23);
    return p * s1 * s2;
}

}  // namespace

MELKO_VECTOR_CLONES void log10Floats(const float* in, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(log10Core(in[i]));
}

float log10Float(float x) {
    return static_cast<float>(log10Core(x));
}

MELKO_VECTOR_CLONES void expFloats(const float* in, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = expCore(in[i]);
}

float expFloat(float x) {
    return expCore(x);
}

MELKO_VECTOR_CLONES double magnitudesToDecibels(const float* in, float* out, std::size_t count, float quietest,
                                                float loudest) {
    // In blocks through a small array of squares, each loop one the compiler vectorises.
    constexpr std::size_t block = 256;
    float squares[block];
    double sums[4] = {0, 0, 0, 0};
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t n = std::min(block, count - start);
        const float* m = in + start;
        float* o = out + start;
        for (std::size_t i = 0; i < n; ++i) {
            const float magnitude = m[i];  // read before `o` (which may be `m`) is written
            const bool heard = magnitude > 1e-13f;
            const float db =
                std::min(std::max(20.0f * static_cast<float>(log10Core(magnitude)) + 60.0f, -120.0f), 6.0f);
            const float clamped = std::min(std::max(magnitude * 1000.0f, quietest), loudest);
            const float amplitude = heard ? clamped : quietest;
            o[i] = heard ? db : -120.0f;
            squares[i] = amplitude * amplitude;
        }
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (std::size_t j = 0; j < 4; ++j) sums[j] += static_cast<double>(squares[i + j]);
        for (; i < n; ++i) sums[0] += static_cast<double>(squares[i]);
    }
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

MELKO_VECTOR_CLONES bool readBigEndianFloats(const unsigned char* bytes, float* out, std::size_t count) {
    std::uint32_t nonFinite = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* b = bytes + 4 * i;
        const std::uint32_t bits = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                   (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
        nonFinite |= (bits & 0x7f800000u) == 0x7f800000u;
        std::memcpy(out + i, &bits, sizeof bits);
    }
    return nonFinite != 0;
}

}  // namespace melko
