#include "Support/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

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
// Where numbers past a double's range were written in place of the text's own: a
// number token of its own spelling, and the sign of each, in the order they stand.
struct OverflowMarks {
    std::string token;
    std::vector<bool> negative;
    std::size_t next = 0;
};

class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    BoundedTreeBuilder(Json& result, int maxDepth, OverflowMarks* marks = nullptr)
        : Builder(result, false), m_maxDepth(maxDepth), m_marks(marks) {}

    bool null() { return fits() && Builder::null(); }
    bool boolean(bool value) { return fits() && Builder::boolean(value); }
    bool number_integer(number_integer_t value) { return fits() && Builder::number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return fits() && Builder::number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) {
        if (m_marks && text == m_marks->token && m_marks->next < m_marks->negative.size()) {
            constexpr double infinity = std::numeric_limits<double>::infinity();
            value = m_marks->negative[m_marks->next++] ? -infinity : infinity;
        }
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
        m_errorId = error.id;
        return Builder::parse_error(position, token, error);
    }

    bool tooDeep() const { return m_tooDeep; }
    // The library's error for a number past a double's range.
    bool numberOverflowed() const { return m_errorId == 406; }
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
    OverflowMarks* m_marks;
    int m_depth = 0;
    bool m_tooDeep = false;
    int m_errorId = 0;
    std::string m_error;
};

// Whether a number token lies past a double's range (not below it: a number too
// small reads as zero, as the parser reads it).
bool overflows(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc::result_out_of_range) return false;
    const std::string_view token = text.substr(0, std::size_t(end - text.data()));
    // Out of range either way: its decimal exponent says which way.
    std::size_t i = token[0] == '-' ? 1 : 0;
    long long integerDigits = 0, leadingZeros = 0;
    bool seenPoint = false, seenDigit = false;
    for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
        const char c = token[i];
        if (c == '.') seenPoint = true;
        else if (c != '0' || seenDigit) seenDigit = true;
        if (c == '.' || (c == '0' && !seenDigit)) {
            if (seenPoint && c == '0') ++leadingZeros;
            continue;
        }
        if (!seenPoint) ++integerDigits;
    }
    if (!seenDigit) return false;  // zero
    long long exponent = integerDigits > 0 ? integerDigits - 1 : -(leadingZeros + 1);
    if (i < token.size()) {
        std::string_view digits = token.substr(i + 1);
        const bool negative = digits[0] == '-';
        if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
        long long written = 0;
        for (char c : digits) written = std::min<long long>(written * 10 + (c - '0'), 1'000'000'000);
        exponent += negative ? -written : written;
    }
    return exponent > 0;
}

// `text` with every number past a double's range written as `marks.token`, a
// spelling no number of the text has; false when it has none.
bool markOverflowingNumbers(std::string_view text, std::string& out, OverflowMarks& marks) {
    std::vector<std::pair<std::size_t, std::size_t>> found;  // where, how long
    // The marker is "0e-" and more zeros than any number of that spelling has.
    std::size_t markerZeros = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && std::string_view("+-.eE0123456789").find(text[i]) != std::string_view::npos) ++i;
        const std::string_view token = text.substr(start, i - start);
        if (token.starts_with("0e-") && token.size() > 3 && token.find_first_not_of('0', 3) == std::string_view::npos)
            markerZeros = std::max(markerZeros, token.size() - 3);
        if (overflows(token)) {
            found.emplace_back(start, i - start);
            marks.negative.push_back(token[0] == '-');
        }
    }
    if (found.empty()) return false;
    marks.token = "0e-" + std::string(markerZeros + 1, '0');
    out.reserve(text.size());
    std::size_t from = 0;
    for (const auto& [at, length] : found) {
        out.append(text.substr(from, at - from));
        out.append(marks.token);
        from = at + length;
    }
    out.append(text.substr(from));
    return true;
}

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

// The serializer's output appended to a string with every "/" written as "\/":
// the wire form in one pass, without a second copy of the text to escape.
class WireTextOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit WireTextOutput(std::string& out) : m_out(out) {}

    void write_character(char c) override {
        if (c == '/') m_out += "\\/";
        else m_out.push_back(c);
    }

    void write_characters(const char* text, std::size_t length) override {
        const char* end = text + length;
        while (text < end) {
            const auto* slash = static_cast<const char*>(std::memchr(text, '/', static_cast<std::size_t>(end - text)));
            if (!slash) {
                m_out.append(text, static_cast<std::size_t>(end - text));
                return;
            }
            m_out.append(text, static_cast<std::size_t>(slash - text));
            m_out += "\\/";
            text = slash + 1;
        }
    }

private:
    std::string& m_out;
};

}  // namespace

JsonWireWriter::JsonWireWriter(std::string& out, InvalidUtf8 invalid)
    : m_out(out),
      m_serializer(std::make_shared<WireTextOutput>(out), ' ',
                   invalid == InvalidUtf8::fail ? Json::error_handler_t::strict : Json::error_handler_t::replace) {}

void JsonWireWriter::value(const Json& value) {
    m_serializer.dump(value, false, false, 0);
}

void JsonWireWriter::string(std::string_view text) {
    // Plain text (an identifier, a UUID) is written as it is; anything a JSON
    // string escapes goes through the serializer.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '"' && c != '\\' && c != '/';
    });
    if (!plain) return value(Json(std::string(text)));
    m_out.push_back('"');
    m_out.append(text);
    m_out.push_back('"');
}

void appendJsonWireText(std::string& out, const Json& value, InvalidUtf8 invalid) {
    JsonWireWriter(out, invalid).value(value);
}

std::string jsonWireText(const Json& value, InvalidUtf8 invalid) {
    std::string out;
    appendJsonWireText(out, value, invalid);
    return out;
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

namespace {

// One pass of the parser over `text`, numbers spelled as `marks` says read as infinities.
std::optional<Json> parseOnce(std::string_view text, std::string* error, const JsonLimits& limits, OverflowMarks* marks,
                              bool* overflowed) {
    Json result;
    BoundedTreeBuilder builder(result, limits.maxDepth, marks);
    try {
        if (Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false))
            return result;
        if (overflowed) *overflowed = builder.numberOverflowed();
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

}  // namespace

std::optional<Json> parseJson(std::string_view text, std::string* error, JsonLimits limits) {
    if (text.size() > limits.maxBytes) {
        if (error) *error = "JSON text is longer than " + std::to_string(limits.maxBytes) + " bytes";
        return std::nullopt;
    }
    bool overflowed = false;
    std::optional<Json> parsed = parseOnce(text, error, limits, nullptr, &overflowed);
    if (parsed || !overflowed || !limits.infinityBeyondRange) return parsed;
    // Only a text that failed on such a number is read again, with each of them marked.
    std::string marked;
    OverflowMarks marks;
    if (!markOverflowingNumbers(text, marked, marks)) return parsed;
    return parseOnce(marked, error, limits, &marks, nullptr);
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

namespace {

// A small reader of JSON text that only finds where values begin and end.
class TokenScanner {
public:
    explicit TokenScanner(std::string_view text) : m_text(text) {}

    std::size_t at() const { return m_at; }
    bool done() const { return m_at >= m_text.size(); }
    char peek() const { return done() ? '\0' : m_text[m_at]; }

    void skipBlanks() {
        while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++m_at;
    }
    bool take(char c) {
        skipBlanks();
        if (peek() != c) return false;
        ++m_at;
        return true;
    }
    // A string token, the quotes included.
    bool string() {
        if (peek() != '"') return false;
        for (++m_at; !done(); ++m_at) {
            if (m_text[m_at] == '\\') {
                ++m_at;
            } else if (m_text[m_at] == '"') {
                ++m_at;
                return true;
            }
        }
        return false;
    }
    // One value of any kind; containers are passed over whole.
    bool value() {
        skipBlanks();
        if (peek() == '"') return string();
        if (peek() != '{' && peek() != '[') {
            const std::size_t start = m_at;
            while (!done() && std::string_view(",:]} \t\r\n{[\"").find(peek()) == std::string_view::npos) ++m_at;
            return m_at > start;
        }
        int depth = 0;
        while (!done()) {
            const char c = peek();
            if (c == '"') {
                if (!string()) return false;
                continue;
            }
            ++m_at;
            if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return true;
        }
        return false;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

// A key token (quotes included) read as the parser reads it.
bool keyIs(std::string_view token, std::string_view key) {
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner == key;
    const std::optional<Json> read = parseJson(token);
    return read && read->is_string() && read->get_ref<const std::string&>() == key;
}

// The value's text without the blanks between its tokens.
std::string withoutBlanks(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    bool inString = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < value.size()) out += value[++i];
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> jsonMemberText(std::string_view text, std::string_view key) {
    // The parser passes over a byte-order mark before the text; so does this.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    TokenScanner scan(text);
    if (!scan.take('{')) return std::nullopt;
    std::optional<std::string_view> found;
    if (scan.take('}')) return std::nullopt;
    do {
        scan.skipBlanks();
        const std::size_t keyStart = scan.at();
        if (!scan.string()) return std::nullopt;
        const std::string_view token = text.substr(keyStart, scan.at() - keyStart);
        if (!scan.take(':')) return std::nullopt;
        scan.skipBlanks();
        const std::size_t valueStart = scan.at();
        if (!scan.value()) return std::nullopt;
        if (keyIs(token, key)) found = text.substr(valueStart, scan.at() - valueStart);
    } while (scan.take(','));
    if (!scan.take('}') || !found) return std::nullopt;
    return withoutBlanks(*found);
}

std::optional<std::string> jsonMemberTextInPrefix(std::string_view text, std::string_view key) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    TokenScanner scan(text);
    if (!scan.take('{')) return std::nullopt;
    std::optional<std::string_view> found;
    do {
        scan.skipBlanks();
        const std::size_t keyStart = scan.at();
        if (!scan.string()) break;
        const std::string_view token = text.substr(keyStart, scan.at() - keyStart);
        if (!scan.take(':')) break;
        scan.skipBlanks();
        const std::size_t valueStart = scan.at();
        // A value counts once something follows it: a number at the very end may go on.
        if (!scan.value() || scan.done()) break;
        if (keyIs(token, key)) found = text.substr(valueStart, scan.at() - valueStart);
    } while (scan.take(','));
    if (!found) return std::nullopt;
    return withoutBlanks(*found);
}

std::optional<std::vector<std::string>> jsonElementTexts(std::string_view text) {
    TokenScanner scan(text);
    if (!scan.take('[')) return std::nullopt;
    std::vector<std::string> elements;
    if (scan.take(']')) return elements;
    do {
        scan.skipBlanks();
        const std::size_t start = scan.at();
        if (!scan.value()) return std::nullopt;
        elements.push_back(withoutBlanks(text.substr(start, scan.at() - start)));
    } while (scan.take(','));
    if (!scan.take(']')) return std::nullopt;
    return elements;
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
