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

// Reads `count` big-endian IEEE-754 singles from `bytes` into `out`; true when
// any of them is infinite or NaN.
bool readBigEndianFloats(const unsigned char* bytes, float* out, std::size_t count);

}  // namespace melko
