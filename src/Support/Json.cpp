#include "Support/Json.h"

#include <cmath>
#include <limits>

namespace melko {

namespace {

std::string dumpCompact(const Json& value, InvalidUtf8 invalid = InvalidUtf8::replace) {
    return value.dump(-1, ' ', false,
                      invalid == InvalidUtf8::fail ? Json::error_handler_t::strict : Json::error_handler_t::replace);
}

struct DepthExceeded {};

// "/" only ever occurs inside strings, so escaping it in the text is exact.
std::string escapeSlashes(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 8);
    for (char c : text) {
        if (c == '/') out += "\\/";
        else out += c;
    }
    return out;
}

}  // namespace

std::string jsonWireText(const Json& value, InvalidUtf8 invalid) {
    return escapeSlashes(dumpCompact(value, invalid));
}

std::string jsonCompactText(const Json& value) {
    return dumpCompact(value);
}

std::string jsonPrettyText(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string jsonPrettyWireText(const Json& value) {
    return escapeSlashes(jsonPrettyText(value));
}

std::optional<Json> parseJson(std::string_view text, std::string* error, JsonLimits limits) {
    if (text.size() > limits.maxBytes) {
        if (error) *error = "JSON text is longer than " + std::to_string(limits.maxBytes) + " bytes";
        return std::nullopt;
    }
    const int maxDepth = limits.maxDepth;
    try {
        // `depth` counts the containers open around the event; a start event opens
        // one more, so an empty innermost container counts too.
        Json::parser_callback_t guard = [maxDepth](int depth, Json::parse_event_t event, Json&) {
            const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
            if (depth + (opens ? 1 : 0) > maxDepth) throw DepthExceeded{};
            return true;
        };
        return Json::parse(text.begin(), text.end(), guard, true, false);
    } catch (const DepthExceeded&) {
        if (error) *error = "JSON nesting is deeper than " + std::to_string(maxDepth) + " levels";
    } catch (const Json::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

std::optional<std::int64_t> doubleToInt(double value) {
    if (!std::isfinite(value) || value != std::trunc(value)) return std::nullopt;
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit || value < -limit) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> jsonToInt(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) return doubleToInt(value.get<double>());
    return std::nullopt;
}

std::optional<double> jsonToDouble(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace melko
