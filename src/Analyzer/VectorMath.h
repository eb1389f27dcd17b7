#pragma once
// log10 and exp over whole spectra, written so the compiler vectorises them.
// log10 is worked out in double precision and rounded to float once: it is the
// correctly rounded result nearly always (one unit in the last place off at
// worst), so exact cases such as log10 of a float power of ten stay exact. exp is
// single precision, for sums of amplitudes where one unit does not show.
// `in` and `out` may be the same array.

#include <cstddef>

namespace melko {

// For positive normal floats; any other input gives an unspecified finite value
// (+infinity one above log10 of the largest float), so callers screen them out.
void log10Floats(const float* in, float* out, std::size_t count);
float log10Float(float x);

// Within one unit in the last place of std::exp; overflows to +infinity and
// underflows to 0 as std::exp does, and NaN stays NaN.
void expFloats(const float* in, float* out, std::size_t count);
float expFloat(float x);

// The frame intake's conversion of `count` magnitudes to clamped decibels: m > 1e-13
// ? clamp(20 log10(m) + 60, -120, 6) : -120, log10 as log10Floats gives it. Returns
// the sum of the squared amplitudes the decibels stand for (10^(dB/20), taken from
// the magnitude itself: m x 1000 held to [quietest, loudest], quietest where m is
// not above 1e-13), added in four lanes in double precision.
double magnitudesToDecibels(const float* in, float* out, std::size_t count, float quietest, float loudest);

// Reads `count` big-endian IEEE-754 singles from `bytes` into `out`; true when
// any of them is infinite or NaN.
bool readBigEndianFloats(const unsigned char* bytes, float* out, std::size_t count);

}  // namespace melko
