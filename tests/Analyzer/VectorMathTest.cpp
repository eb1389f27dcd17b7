#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/VectorMath.h"

using namespace melko;

namespace {

// Distance in units in the last place between two finite floats of one sign.
std::int64_t ulps(float a, float b) {
    return std::abs(static_cast<std::int64_t>(std::bit_cast<std::int32_t>(a)) -
                    static_cast<std::int64_t>(std::bit_cast<std::int32_t>(b)));
}

// Every `stride`-th float bit pattern from `first` to `last`, through both paths.
template <typename Check>
void sweep(std::uint32_t first, std::uint32_t last, std::uint32_t stride, Check check) {
    std::vector<float> in;
    for (std::uint64_t b = first; b <= last; b += stride)
        in.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
    check(in);
}

}  // namespace

TEST(VectorMath, Log10MatchesTheExactFunctionOverEveryPositiveFloat) {
    // All positive normal floats, with a stride prime to the mantissa.
    sweep(0x00800000u, 0x7f7fffffu, 4099, [](const std::vector<float>& in) {
        std::vector<float> out(in.size());
        log10Floats(in.data(), out.data(), in.size());
        std::int64_t off = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The exact value rounded once to float.
            const float exact = static_cast<float>(std::log10(static_cast<double>(in[i])));
            ASSERT_LE(ulps(out[i], exact), 1) << in[i];
            off += out[i] != exact;
            ASSERT_EQ(log10Float(in[i]), out[i]) << in[i];
        }
        EXPECT_LT(off, static_cast<std::int64_t>(in.size() / 10000)) << "should be correctly rounded nearly always";
    });
    for (int k = -37; k <= 38; ++k) {
        const float power = std::stof("1e" + std::to_string(k));
        EXPECT_EQ(log10Float(power), static_cast<float>(k)) << k;
    }
}

TEST(VectorMath, ExpStaysWithinOneUlpOfTheExactFunction) {
    // Every float from -150 to +150 in steps of about 2^-12 relative.
    const auto check = [](const std::vector<float>& in) {
        std::vector<float> out(in.size());
        expFloats(in.data(), out.data(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float exact = static_cast<float>(std::exp(static_cast<double>(in[i])));
            if (exact == 0 || std::isinf(exact)) {
                ASSERT_EQ(out[i], exact) << in[i];
            } else if (std::fpclassify(exact) == FP_SUBNORMAL) {
                ASSERT_LE(std::fabs(out[i] - exact), std::numeric_limits<float>::denorm_min()) << in[i];
            } else {
                ASSERT_LE(ulps(out[i], exact), 1) << in[i];
            }
            ASSERT_EQ(expFloat(in[i]), out[i]) << in[i];
        }
    };
    sweep(0x00000000u, std::bit_cast<std::uint32_t>(150.0f), 2053, check);   // 0 .. 150
    sweep(0x80000000u, std::bit_cast<std::uint32_t>(-150.0f), 2053, check);  // -0 .. -150
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(expFloat(0.0f), 1.0f);
    EXPECT_EQ(expFloat(200.0f), inf);
    EXPECT_EQ(expFloat(inf), inf);
    EXPECT_EQ(expFloat(-200.0f), 0.0f);
    EXPECT_EQ(expFloat(-inf), 0.0f);
    EXPECT_TRUE(std::isnan(expFloat(std::numeric_limits<float>::quiet_NaN())));
}

TEST(VectorMath, IntakeDecibelsAgreeWithTheExactConversion) {
    // The whole range a magnitude can take, through the batch conversion, against
    // 20 log10(m) + 60 clamped, computed with the exact function.
    sweep(0x00000000u, 0x7fffffffu, 65537, [](const std::vector<float>& in) {
        std::vector<float> out(in.size());
        SpectrumDatagramProcessor::linearToDB(in.data(), out.data(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float m = in[i];
            if (!(m > 1e-13f)) {
                ASSERT_EQ(out[i], -120.0f) << m;
                continue;
            }
            // Float arithmetic after a correctly rounded log10 stays within 2.2e-5 dB
            // of the exact value; the float library function within about twice that.
            const double exact = std::clamp(20.0 * std::log10(static_cast<double>(m)) + 60.0, -120.0, 6.0);
            const float library = std::clamp(20.0f * std::log10(m) + 60.0f, -120.0f, 6.0f);
            ASSERT_NEAR(out[i], exact, 2.2e-5) << m;
            ASSERT_NEAR(out[i], library, 4e-5) << m;
            ASSERT_EQ(SpectrumDatagramProcessor::linearToDB(m), out[i]) << m;
        }
        // The intake's pass gives the same decibels, and the RMS level of them
        // without converting them back.
        std::vector<float> withLevel(in.size());
        const float rms = SpectrumDatagramProcessor::linearToDBWithRMS(in.data(), withLevel.data(), in.size());
        ASSERT_EQ(withLevel, out);
        ASSERT_NEAR(rms, SpectrumBuffer::calculateRMS(out), 1e-4);
    });
    // Exact cases: the clamps, the floor, and float powers of ten.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in = {0.0f, -1.0f, nan, 1e-13f, 1e-9f, 1e-8f, 1e-6f, 1e-4f, 1e-3f, 1e-2f, 2.0f, inf};
    const std::vector<float> want = {-120, -120, -120, -120, -120, -100, -60, -20, 0, 6, 6, 6};
    std::vector<float> out(in.size());
    SpectrumDatagramProcessor::linearToDB(in.data(), out.data(), in.size());
    EXPECT_EQ(out, want);
    SpectrumDatagramProcessor::linearToDB(out.data(), out.data(), 0);  // empty and in place
    std::vector<float> inPlace = in;
    SpectrumDatagramProcessor::linearToDB(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, want);
    inPlace = in;
    const float rms = SpectrumDatagramProcessor::linearToDBWithRMS(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, want);
    EXPECT_NEAR(rms, SpectrumBuffer::calculateRMS(want), 1e-4);
    EXPECT_EQ(SpectrumDatagramProcessor::linearToDBWithRMS(inPlace.data(), inPlace.data(), 0), -120.0f);
}

TEST(VectorMath, RmsAgreesWithTheExactFormula) {
    for (std::size_t n : {1u, 3u, 128u, 300u, 4096u}) {
        std::vector<float> bins(n);
        for (std::size_t i = 0; i < n; ++i) bins[i] = -120.0f + static_cast<float>((i * 37) % 127);
        double sum = 0;
        for (float v : bins) sum += std::pow(10.0, v / 10.0);
        const double exact = 10.0 * std::log10(sum / static_cast<double>(n));
        EXPECT_NEAR(SpectrumBuffer::calculateRMS(bins), exact, 1e-4) << n;
    }
}

TEST(VectorMath, BigEndianFloatsAreReadAndNonFiniteOnesFlagged) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> values;
        bool nonFinite;
    };
    // Lengths around the vector widths, and the special value at the end, where a
    // vector loop hands over to its tail.
    std::vector<float> ramp(37);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = -1.5f * static_cast<float>(i) + 0.25f;
    std::vector<float> rampInf = ramp;
    rampInf.back() = -inf;
    std::vector<float> rampNan = ramp;
    rampNan[17] = nan;
    const Case cases[] = {
        {{}, false},   {{1.0f}, false}, {{0.001f, -0.0f, 3.4e38f, 1e-45f}, false},
        {ramp, false}, {rampInf, true}, {rampNan, true},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes;
        for (float v : c.values) {
            const auto bits = std::bit_cast<std::uint32_t>(v);
            for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<unsigned char>(bits >> shift));
        }
        std::vector<float> out(c.values.size());
        EXPECT_EQ(readBigEndianFloats(bytes.data(), out.data(), out.size()), c.nonFinite) << c.values.size();
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(c.values[i])) << i;
    }
}
