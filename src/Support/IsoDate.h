#pragma once
// Points in time as ISO-8601 internet date-time text in UTC with whole seconds
// ("2025-03-01T12:34:56Z"): the date form of stored conversations.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace melko {

// In microseconds: every date of years 0000 to 9999 fits, where the system clock's
// nanoseconds end in 1677 and 2262. Compare and subtract these only with each other:
// mixed with a system_clock::time_point, the common type is nanoseconds again.
using WallClockTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// A time of the system clock (towards the past).
WallClockTime wallClockTime(std::chrono::system_clock::time_point time);

// The time cut to whole seconds (towards the past), in UTC with a "Z".
std::string isoDateText(WallClockTime time);

// "yyyy-MM-ddTHH:mm:ss" followed by "Z" or an offset "+hh:mm"/"-hh:mm"; no
// fractional seconds. None for any other text, an impossible date, or one whose
// time in UTC lies outside years 0000 to 9999 (isoDateText could not write it so).
std::optional<WallClockTime> parseIsoDate(std::string_view text);

}  // namespace melko
