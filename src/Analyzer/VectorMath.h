#pragma once
// The intake's decibels and exp over whole spectra, written so the compiler
// vectorises them. Both are single precision: the decibels within about 1e-5 dB of
// the exact value, and exact where a float power of ten gives a whole number of
// decibels; exp for sums of amplitudes where one unit does not show.
// `in` and `out` may be the same array.

#include <cstddef>

namespace melko {

// Within one unit in the last place of std::exp; overflows to +infinity and
// underflows to 0 as std::exp does, and NaN stays NaN.
void expFloats(const float* in, float* out, std::size_t count);
float expFloat(float x);

// The frame intake's decibels of one magnitude: m > 1e-13 ? clamp(20 log10(m) + 60,
// -120, 6) : -120.
float magnitudeToDecibels(float magnitude);

// The same of `count` magnitudes, each exactly as magnitudeToDecibels gives it. Returns
// the sum of the squared amplitudes the decibels stand for (10^(dB/20), taken from
// the magnitude itself: m x 1000 held to [quietest, loudest], quietest where m is
// not above 1e-13), added in four lanes in double precision.
double magnitudesToDecibels(const float* in, float* out, std::size_t count, float quietest, float loudest);

// Reads `count` big-endian IEEE-754 singles from `bytes` into `out`; true when
// any of them is infinite or NaN.
bool readBigEndianFloats(const unsigned char* bytes, float* out, std::size_t count);

}  // namespace melko
