#pragma once
// The digital audio workstations Melko drives; the key of per-DAW state.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Json.h"

namespace melko {

enum class DAW { ableton, logic };

inline constexpr std::array<DAW, 2> allDAWs = {DAW::ableton, DAW::logic};

// "ableton" or "logic".
std::string dawRawValue(DAW daw);
// The DAW of an exact raw value; none for any other text ("Ableton" included).
std::optional<DAW> dawFromRawValue(std::string_view raw);

// Encoded as its raw value; decoding an unknown value throws DecodingError.
void to_json(Json& json, DAW daw);
void from_json(const Json& json, DAW& daw);

}  // namespace melko
