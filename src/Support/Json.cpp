#include "Support/Json.h"

#include <cmath>
#include <limits>

#include "Support/Utf8.h"

namespace melko {

namespace {

std::string dumpCompact(const Json& value, InvalidUtf8 invalid = InvalidUtf8::replace) {
    return value.dump(-1, ' ', false,
                      invalid == InvalidUtf8::fail ? Json::error_handler_t::strict : Json::error_handler_t::replace);
}

// Builds the tree and checks the nesting in one pass. The library's parser with
// a callback searches a container's elements after each one it ends, which is
// quadratic in a long list; its plain tree builder is not, so the depth is
// counted around it.
class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    BoundedTreeBuilder(Json& result, int maxDepth) : Builder(result, false), m_maxDepth(maxDepth) {}

    bool null() { return fits() && Builder::null(); }
    bool boolean(bool value) { return fits() && Builder::boolean(value); }
    bool number_integer(number_integer_t value) { return fits() && Builder::number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return fits() && Builder::number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) {
        return fits() && Builder::number_float(value, text);
    }
    bool string(string_t& value) { return fits() && Builder::string(value); }
    bool binary(binary_t& value) { return fits() && Builder::binary(value); }
    bool key(string_t& value) { return fits() && Builder::key(value); }
    bool start_object(std::size_t size) { return open() && Builder::start_object(size); }
    bool start_array(std::size_t size) { return open() && Builder::start_array(size); }
    bool end_object() {
        --m_depth;
        return Builder::end_object();
    }
    bool end_array() {
        --m_depth;
        return Builder::end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        m_error = error.what();
        return Builder::parse_error(position, token, error);
    }

    bool tooDeep() const { return m_tooDeep; }
    const std::string& error() const { return m_error; }

private:
    // A value or key inside more open containers than allowed.
    bool fits() {
        m_tooDeep = m_depth > m_maxDepth;
        return !m_tooDeep;
    }
    // A container counts as a level of its own, empty or not.
    bool open() {
        ++m_depth;
        return fits();
    }

    int m_maxDepth;
    int m_depth = 0;
    bool m_tooDeep = false;
    std::string m_error;
};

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
    Json result;
    BoundedTreeBuilder builder(result, limits.maxDepth);
    try {
        if (Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false))
            return result;
        // The parser's reason quotes the text it stopped at: bytes from outside,
        // made UTF-8 so that the reason can go wherever text goes.
        if (error) {
            *error = builder.tooDeep() ? "JSON nesting is deeper than " + std::to_string(limits.maxDepth) + " levels"
                                       : utf8WithReplacement(builder.error());
        }
    } catch (const Json::exception& e) {
        if (error) *error = utf8WithReplacement(e.what());
    }
    return std::nullopt;
}

namespace {

// The code unit of a \u escape at `at` (the backslash), or none.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

bool mendLoneSurrogateEscapes(std::string& text) {
    bool changed = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        const auto unit = escapedUnit(text, i);
        if (!unit) {
            i += 2;  // any other escape, "\\" included, is two characters
            continue;
        }
        if (isHighSurrogate(*unit)) {
            const auto next = escapedUnit(text, i + 6);
            if (next && isLowSurrogate(*next)) {
                i += 12;
                continue;
            }
        } else if (!isLowSurrogate(*unit)) {
            i += 6;
            continue;
        }
        text.replace(i + 2, 4, "fffd");
        changed = true;
        i += 6;
    }
    return changed;
}

std::optional<Json> parseJsonMendingSurrogates(std::string_view text, std::string* error, JsonLimits limits) {
    auto parsed = parseJson(text, error, limits);
    if (parsed || text.find("\\u") == std::string_view::npos) return parsed;
    std::string mended(text);
    if (!mendLoneSurrogateEscapes(mended)) return parsed;
    return parseJson(mended, error, limits);
}

const std::string* jsonStringField(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool jsonIsTrue(const Json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const Json* jsonObjectArray(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return nullptr;
    for (const Json& element : *it)
        if (!element.is_object()) return nullptr;
    return &*it;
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
