#pragma once
// Reading the display texts Live shows for a parameter ("1.5 kHz", "-6dB", "40 %").

#include <optional>
#include <string>
#include <string_view>

namespace melko {

struct ParsedDisplayValue {
    double number = 0;
    std::string unit;  // possibly empty; kilohertz arrive as "Hz"
    bool operator==(const ParsedDisplayValue&) const = default;
};

// An optional "-", digits, an optional point and digits, then the unit; blanks
// (not line breaks) around both are ignored. Kilohertz become hertz. None for
// anything else ('.5', '+3 dB', 'Bell') and for a number too large to hold.
std::optional<ParsedDisplayValue> parseDisplayValue(std::string_view text);

}  // namespace melko
