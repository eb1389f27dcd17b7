/*
 * Converts DAW values to and from raw text; the JSON functions reuse these conversions, so both
 * forms share one spelling.
 */
#include "Platform/DAW.h"

#include "Support/CodingError.h"

namespace melko {

std::string dawRawValue(DAW daw) {
    return daw == DAW::logic ? "logic" : "ableton";
}

std::optional<DAW> dawFromRawValue(std::string_view raw) {
    if (raw == "ableton") return DAW::ableton;
    if (raw == "logic") return DAW::logic;
    return std::nullopt;
}

void to_json(Json& json, DAW daw) {
    json = dawRawValue(daw);
}

void from_json(const Json& json, DAW& daw) {
    // Checked first because get_ref would throw the JSON library's own error, not DecodingError.
    if (!json.is_string()) throw DecodingError("DAW: not a string");
    const auto value = dawFromRawValue(json.get_ref<const std::string&>());
    if (!value) throw DecodingError("DAW: unknown value " + json.get<std::string>());
    daw = *value;
}

}  // namespace melko
