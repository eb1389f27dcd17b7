#pragma once
// Live's mixer fader (0 to 1, 0.85 = 0 dB, 1.0 = +6 dB) and decibels, through one
// fixed piecewise taper: linear above the knee at 0.395, logarithmic segments below.

#include <optional>

namespace melko {

// The level of a fader value in dB, rounded to 0.1 dB and never above +6;
// none for silence (a value of 0 or below, or not a number).
std::optional<double> faderToDb(double fader);

// The fader value for a level in dB, not rounded: none or -inf gives 0, above
// +6 dB gives 1. A level that is not a number gives 0.
double dbToFader(std::optional<double> db);

}  // namespace melko
