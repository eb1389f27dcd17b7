#pragma once
// The JSON text forms the program speaks, and safe readers of numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace melko {

using Json = nlohmann::json;

// What a text form does with a string that is not UTF-8: put U+FFFD in place of
// each bad sequence, or throw the JSON library's exception.
enum class InvalidUtf8 { replace, fail };

// Compact, keys sorted, "/" written as "\/": the wire form of the remote script
// and of MCP.
std::string jsonWireText(const Json& value, InvalidUtf8 invalid = InvalidUtf8::replace);
// The same appended to `out`. When it throws (InvalidUtf8::fail), `out` holds
// part of the value.
void appendJsonWireText(std::string& out, const Json& value, InvalidUtf8 invalid = InvalidUtf8::replace);

// A text in the wire form written in parts, straight into `out`: each value as
// jsonWireText writes it, the keys and punctuation between them as given. One
// writer serves all the values of a text.
class JsonWireWriter {
public:
    explicit JsonWireWriter(std::string& out, InvalidUtf8 invalid = InvalidUtf8::replace);
    void value(const Json& value);
    // A string value, as value() writes it.
    void string(std::string_view text);
    // Text between values, as is: it must hold no "/" (nothing escapes it here).
    void raw(std::string_view text) { m_out.append(text); }
    void raw(char c) { m_out.push_back(c); }

private:
    std::string& m_out;
    nlohmann::detail::serializer<Json> m_serializer;
};

// Compact, keys sorted, "/" as is; an empty object is "{}".
std::string jsonCompactText(const Json& value);

// Indented, one member per line, keys sorted: files under ~/.config/melko.
std::string jsonPrettyText(const Json& value);

// Indented and keys sorted like jsonPrettyText, with "/" written as "\/" (files
// read by the platform's JSON reader, which writes them that way too).
std::string jsonPrettyWireText(const Json& value);

struct JsonLimits {
    std::size_t maxBytes = 16 * 1024 * 1024;
    int maxDepth = 128;
    // A number past a double's range (1e400, valid JSON text) reads as an infinity
    // of its sign instead of failing the whole text.
    bool infinityBeyondRange = false;
};

// Parses text from outside. Fails (with a reason in `error`) on invalid JSON or
// UTF-8, trailing text, text longer than maxBytes or nesting deeper than maxDepth,
// and a number past a double's range unless the limits take it as an infinity.
std::optional<Json> parseJson(std::string_view text, std::string* error = nullptr, JsonLimits limits = {});

// Like parseJson, for text whose senders split strings into UTF-16 halves (model
// providers' streams): a \u escape of a surrogate without its partner reads as
// U+FFFD instead of failing the whole text.
std::optional<Json> parseJsonMendingSurrogates(std::string_view text, std::string* error = nullptr,
                                               JsonLimits limits = {});

// Rewrites in place every \u escape of a surrogate without its partner as \ufffd
// (the same length). True when it changed anything.
bool mendLoneSurrogateEscapes(std::string& text);

// The text of member `key` of the JSON object `text` exactly as it is written
// there, white space between its tokens left out (the last one when the key
// repeats, which is the one the parser keeps); none when `text` is not an object
// or has no such member. For values that must go back as they came: a number
// beyond what a double holds, a string with its own escapes.
std::optional<std::string> jsonMemberText(std::string_view text, std::string_view key);

// As jsonMemberText, for the first part of an object's text (a line cut short): the
// member whose value the part holds whole, the last such one; none when the part
// does not begin an object or holds no such member whole.
std::optional<std::string> jsonMemberTextInPrefix(std::string_view text, std::string_view key);

// The elements of the JSON array `text` exactly as they are written there, white
// space between their tokens left out; none when `text` is not an array.
std::optional<std::vector<std::string>> jsonElementTexts(std::string_view text);

// Readers of a reply's field that take nothing else for it: the string (null when
// absent or not a string), true only for the Boolean true, and an array only when
// every element is an object (else null).
const std::string* jsonStringField(const Json& object, const char* key);
bool jsonIsTrue(const Json& object, const char* key);
const Json* jsonObjectArray(const Json& object, const char* key);

// An integer: integral JSON numbers, and whole-valued finite doubles within range.
std::optional<std::int64_t> jsonToInt(const Json& value);

// Any finite JSON number.
std::optional<double> jsonToDouble(const Json& value);

// Converts a finite double to an integer type only when it fits; never undefined behaviour.
std::optional<std::int64_t> doubleToInt(double value);

}  // namespace melko
