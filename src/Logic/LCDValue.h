#pragma once
// Display text to numbers: levels, frequencies and plain numbers, read the same
// whatever the user's locale.

#include <optional>
#include <string_view>

namespace melko {

struct LCDValue {
    // "-6.0dB", "+3.5 dB", "0.0 db"; "-oo" and "-inf" are minus infinity.
    static std::optional<double> parseDB(std::string_view text);
    // "1.20kHz", "250 Hz", "80"; a bare "k" does not read.
    static std::optional<double> parseHz(std::string_view text);
    // The whole text one C-locale floating-point number (sign, decimals, exponent,
    // hexadecimal, "inf", "nan"); none when empty, led by whitespace or followed by
    // anything.
    static std::optional<double> parsePlain(std::string_view text);
};

}  // namespace melko
