#pragma once
// Number text that never depends on the user's locale (Qt sets the C library's
// locale from the environment, so printf-style "%.1f" may print "1,5").

#include <string>

namespace melko {

// `value` with exactly `decimals` digits after the point: fixed(1.25, 1) == "1.2".
std::string fixed(double value, int decimals);

}  // namespace melko
