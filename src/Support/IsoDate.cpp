/*
 * Converts between time points and fixed-width ISO-8601 text in UTC. Writing floors to the second
 * and splits the result into a calendar date and a clock time; parsing checks the layout by
 * position, then the ranges, then applies the offset. Parsing accepts just the range that writing
 * can express with a four-digit year.
 */
#include "Support/IsoDate.h"

#include <fmt/format.h>

namespace melko {

namespace {

// Takes exactly `count` ASCII digits, with no sign or blank; `value` may hold a partial number
// when this returns false.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

WallClockTime wallClockTime(std::chrono::system_clock::time_point time) {
    return std::chrono::floor<std::chrono::microseconds>(time);
}

std::string isoDateText(WallClockTime time) {
    using namespace std::chrono;
    // Flooring matters before 1970: half a second before the epoch becomes 23:59:59 of 1969-12-31,
    // where truncation would give 1970.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day ymd{day};
    const hh_mm_ss clock{seconds - day};
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), clock.hours().count(),
                       clock.minutes().count(), static_cast<long long>(clock.seconds().count()));
}

std::optional<WallClockTime> parseIsoDate(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Nineteen characters of date and time plus at least one of zone; the fixed indexes below rely
    // on this length.
    if (text.size() < 20) return std::nullopt;
    if (!digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, h) || text[13] != ':' ||
        !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return std::nullopt;
    int offsetMinutes = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z" || zone == "z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh = 0, om = 0;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    // A leap second written as 60 is refused.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Catches dates that do not exist, such as month 13 or 2025-02-29.
    if (!ymd.ok()) return std::nullopt;
    // The offset is subtracted to reach UTC: 12:00:00-05:30 has offset -330 minutes and becomes
    // 17:30:00Z.
    const sys_seconds utc = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - minutes{offsetMinutes};
    static constexpr sys_seconds first = sys_days{year{0} / January / 1};
    static constexpr sys_seconds last = sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59};
    // Checked after the offset, which can push a date over the edge: 0000-01-01T00:00:00+01:00
    // falls in the year before 0000.
    if (utc < first || utc > last) return std::nullopt;
    return WallClockTime(utc);
}

}  // namespace melko
