#pragma once
// Points in time as ISO-8601 internet date-time text in UTC with whole seconds
// ("2025-03-01T12:34:56Z"): the date form of stored conversations.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace melko {

using WallClockTime = std::chrono::system_clock::time_point;

// The time cut to whole seconds (towards the past), in UTC with a "Z".
std::string isoDateText(WallClockTime time);

// "yyyy-MM-ddTHH:mm:ss" followed by "Z" or an offset "+hh:mm"/"-hh:mm"; no
// fractional seconds. None for any other text or an impossible date.
std::optional<WallClockTime> parseIsoDate(std::string_view text);

}  // namespace melko
