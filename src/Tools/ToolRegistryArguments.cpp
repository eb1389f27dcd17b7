// The argument and result helpers that need no transport.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "Tools/FaderConversion.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Folds only the ASCII letters A to Z, so the result does not depend on the locale and the bytes
// of other UTF-8 characters pass unchanged. The argument readers below use it to accept "True" or
// "INF" in any case.
std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// A decimal integer: optional sign, ASCII digits, nothing else, within 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    // The sign is taken off by hand and the digits are read as an unsigned magnitude, since
    // from_chars takes no sign for unsigned types and the magnitude of the smallest signed value,
    // 2^63, only fits unsigned.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Just one sign was removed, so "", "-" and "+-5" all end here, as do "1.5" and texts with
    // blanks.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // A digit text past even the unsigned range fails here with an error code; one between 2^63
    // and 2^64 parses and is sorted out by the limits below.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive + 1) return std::nullopt;
    // A magnitude of 2^63 is valid only with a minus sign, and its positive counterpart does not
    // exist in int64, so the smallest value is returned directly instead of by negation.
    if (magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

// The whole text as a finite number: optional sign, fraction, exponent; no blanks.
// "nan" and "inf" are refused: no tool wants them.
std::optional<double> parseDecimalDouble(std::string_view text) {
    std::string_view body = text;
    // from_chars accepts a leading minus but no plus, so the plus is dropped here. Without the
    // check that follows, "+-5" would then read as -5.
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && body.front() == '-') return std::nullopt;
    }
    if (body.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // Three separate refusals: a number no double holds ("1e999"), trailing text ("12abc"), and
    // the words for infinity and NaN, which from_chars itself would accept.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A JSON integer as a signed 64-bit value; unsigned values past its range give none.
std::optional<std::int64_t> strictInteger(const Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    // is_number_integer() is true for signed and unsigned values alike, so the unsigned ones need
    // their own check: read straight as int64, 2^63 would turn negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
}

// Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. integerOutOfRange takes an empty
// result for anything but NaN to mean a value past 64 bits, so an empty result must keep that
// meaning.
std::optional<std::int64_t> truncatedInteger(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return doubleToInt(std::trunc(value));
}

// max(index - 1, 0) without overflow at the smallest index.
std::int64_t zeroBased(std::int64_t modelIndex) {
    // 5 becomes 4 and 1 becomes 0. Zero and negative numbers also give 0, which is how a negative
    // track number from a reading tool ends on the first track.
    return modelIndex <= 1 ? 0 : modelIndex - 1;
}

// A text of blanks alone gives an empty string, which resolveClipTrackType treats like a track
// type that was not given.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string ToolRegistry::shownValue(const Json& value) {
    // The replacing error handler keeps dump() from throwing on a string that is not UTF-8: this
    // text goes into refusals, and an exception here would take the place of the refusal itself.
    std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // 37 characters and the three dots make 40; a text of exactly 40 is shown whole.
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    return shown;
}

bool ToolRegistry::integerOutOfRange(const Json& value) {
    // Signed JSON integers fit by definition and fall through to false below; only an unsigned one
    // can exceed 2^63 - 1.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (value.is_number_float()) {
        // NaN, which no JSON text holds, is no number at all rather than one past the range.
        const double d = value.get<double>();
        return !std::isnan(d) && !truncatedInteger(d);
    }
    // Null, booleans, arrays and objects are the wrong kind of value rather than too large, so
    // they are left to the caller's "must be" message.
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    const bool decimal =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A text of nothing but an optional sign and digits can fail the parser only through its size.
    // "9223372036854775808" is therefore out of range, while "12x" and "1.5" are not decimal
    // integers and give false.
    return decimal && !parseDecimalInteger(text);
}

bool ToolRegistry::integerTextOutOfRange(std::string_view token) {
    // -?int(.frac)?([eE][+-]?exp)?, read as decimal digits and where the point stands.
    std::size_t i = 0;
    const bool negative = i < token.size() && token[i] == '-';
    if (negative) ++i;
    const auto digitAt = [&token](std::size_t at) { return at < token.size() && token[at] >= '0' && token[at] <= '9'; };
    if (!digitAt(i)) return false;
    // The token becomes a digit string and the position of its decimal point within it. "1.5e3"
    // gives digits "15" with the point at 1, which the exponent moves to 4, meaning 1500.
    std::string digits;
    long long point = 0;
    for (; digitAt(i); ++i, ++point) digits.push_back(token[i]);
    if (i < token.size() && token[i] == '.') {
        // Steps over the point and asks for a digit behind it, so "1." is no number token.
        if (!digitAt(++i)) return false;
        for (; digitAt(i); ++i) digits.push_back(token[i]);
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
        if (!digitAt(i)) return false;
        long long exponent = 0;
        // The exponent is capped at each step, so a very long one cannot overflow. The cap is far
        // beyond the 19 digits that matter, so the answer stays the same.
        for (; digitAt(i); ++i) exponent = std::min<long long>(exponent * 10 + (token[i] - '0'), 1'000'000'000);
        point += negativeExponent ? -exponent : exponent;
    }
    if (i != token.size()) return false;
    // Leading zeros are removed and the point moves left with them, so that it counts significant
    // integer digits. "0.001e3" has digits "0001" and the point at 4; without the zeros it is "1"
    // with the point at 1. When every digit is zero, the find gives npos, the minimum turns that
    // into the full length, and the digits become empty.
    const std::size_t leading = std::min(digits.find_first_not_of('0'), digits.size());
    digits.erase(0, leading);
    point -= static_cast<long long>(leading);
    // What truncation toward zero keeps: the digits before the point.
    if (digits.empty() || point <= 0) return false;
    constexpr std::string_view largest = "9223372036854775807", smallest = "9223372036854775808";
    // With no leading zeros left, the point is the number of integer digits: fewer than 19 always
    // fit and more than 19 never do. Only exactly 19 need the comparison below.
    if (point != static_cast<long long>(largest.size())) return point > static_cast<long long>(largest.size());
    // Brings the digits to exactly 19. "1e18" is padded to a one and 18 zeros, while
    // "9223372036854775807.9" loses its fraction and so still fits.
    digits.resize(largest.size(), '0');
    // Both texts have the same length, so comparing them as strings compares them as numbers. The
    // negative limit is one larger: -9223372036854775808 fits and -9223372036854775809 does not.
    return digits > (negative ? smallest : largest);
}

void ToolRegistry::refuseRequired(const Json& args, std::string_view name, std::string_view mustBe) {
    // Looks the argument up as the readers do, so a value given under an alias counts as given.
    // The refusal still names it by `name`. Each path below throws, which the [[noreturn]]
    // declaration relies on.
    const Json* given = arg(args, name);
    if (!given) throw ToolError::missingParameter(std::string(name));
    // Checked before the general message, since telling the model that 2^63 "must be an integer"
    // would not explain what is wrong with it.
    if (integerOutOfRange(*given)) throw outOfRangeError(name, shownValue(*given));
    throw ToolError::invalidParameter(std::string(name), std::string(mustBe) + ", got " + shownValue(*given));
}

ToolError ToolRegistry::outOfRangeError(std::string_view name, std::string_view shown) {
    const std::string key(name);
    return ToolError::invalidParameter(key, key + " " + std::string(shown) + " is out of range");
}

const std::vector<std::pair<std::string, std::string>>& ToolRegistry::parameterAliases() {
    // Each pair holds an accepted spelling first and the name the tools read second. It works one
    // way only: asking for "type" finds "track_type", but asking for "track_type" does not find
    // "type". When several aliases of one name are present, arg() takes the earliest in this
    // table, so the order counts.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"track_type", "type"}, {"instrument_name", "name"}, {"effect_name", "name"},   {"device_name", "name"},
        {"keywords", "query"},  {"search", "query"},         {"search_query", "query"},
    };
    return table;
}

// The pointer refers into `args`, so it must not outlive it or be kept across a change to it.
const Json* ToolRegistry::arg(const Json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    // The name itself wins over its aliases, even when it holds null: {"query": null, "search":
    // "x"} gives the null.
    if (auto it = args.find(name); it != args.end()) return &*it;
    for (const auto& [alias, canonical] : parameterAliases()) {
        if (canonical != name) continue;
        if (auto it = args.find(alias); it != args.end()) return &*it;
    }
    return nullptr;
}

std::optional<bool> ToolRegistry::optionalBool(const Json& args, std::string_view name) {
    const Json* value = arg(args, name);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) {
        const std::string text = lowercase(value->get<std::string>());
        if (text == "true") return true;
        if (text == "false") return false;
        return std::nullopt;
    }
    // Any integer but zero is true. A floating-point number has no boolean reading, so 1.0 gives
    // none.
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
        return value->get<std::int64_t>() != 0;
    }
    return std::nullopt;
}

// An empty result means either absent or unreadable. Callers that must tell these apart, such as
// requireInt and givenInt, ask arg() afterwards.
std::optional<std::int64_t> ToolRegistry::optionalInt(const Json& args, std::string_view name) {
    const Json* value = arg(args, name);
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return strictInteger(*value);
    // The number 3.7 reads as 3, but the text "3.7" gives none, because the text parser below
    // takes only whole decimal integers.
    if (value->is_number_float()) return truncatedInteger(value->get<double>());
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (auto n = parseDecimalInteger(text)) return n;
        const std::string lower = lowercase(text);
        if (lower == "true") return 1;
        if (lower == "false") return 0;
    }
    return std::nullopt;
}

std::int64_t ToolRegistry::requireInt(const Json& args, std::string_view name) {
    if (auto n = optionalInt(args, name)) return *n;
    const Json* given = arg(args, name);
    if (!given) throw ToolError::missingParameter(std::string(name));
    // Given, so not missing: what is wrong with it is said instead.
    if (integerOutOfRange(*given)) throw outOfRangeError(name, shownValue(*given));
    throw ToolError::invalidParameter(std::string(name), "must be an integer, got " + shownValue(*given));
}

std::optional<double> ToolRegistry::optionalDouble(const Json& args, std::string_view name) {
    const Json* value = arg(args, name);
    if (!value) return std::nullopt;
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    // Integers past 2^53 may be rounded here, as a double cannot hold each of them. Unlike in
    // optionalInt, a value of 2^63 or more is accepted.
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) return static_cast<double>(value->get<std::uint64_t>());
        return static_cast<double>(value->get<std::int64_t>());
    }
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (auto d = parseDecimalDouble(text)) return d;
        const std::string lower = lowercase(text);
        if (lower == "true") return 1.0;
        if (lower == "false") return 0.0;
    }
    return std::nullopt;
}

std::optional<double> ToolRegistry::optionalDoubleOrInfinity(const Json& args, std::string_view name) {
    // optionalDouble refuses the infinity words, so they come back empty and are looked at again
    // below; finite values are done here.
    if (auto value = optionalDouble(args, name)) return value;
    const Json* value = arg(args, name);
    if (!value || !value->is_string()) return std::nullopt;
    std::string text = lowercase(value->get<std::string>());
    double sign = 1;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        sign = text.front() == '-' ? -1 : 1;
        text.erase(0, 1);
    }
    // One sign has been removed, so "-inf" and "+Infinity" match while "+-inf" does not.
    if (text != "inf" && text != "infinity") return std::nullopt;
    return sign * std::numeric_limits<double>::infinity();
}

std::optional<double> ToolRegistry::optionalLevelDb(const Json& args, std::string_view name) {
    const std::optional<double> level = optionalDoubleOrInfinity(args, name);
    // Only plus infinity is refused. An absent or unreadable level passes on as empty, and the
    // caller decides what that means.
    if (level && std::isinf(*level) && *level > 0)
        throw ToolError::invalidParameter(std::string(name), "must be a level in dB (-inf for silence)");
    return level;
}

std::string ToolRegistry::requireString(const Json& args, std::string_view name) {
    const Json* value = arg(args, name);
    // An empty string counts as given and is returned. Nothing is converted: the number 5 is
    // refused with "must be a string, got 5".
    if (value && value->is_string()) return value->get<std::string>();
    if (!value) throw ToolError::missingParameter(std::string(name));
    throw ToolError::invalidParameter(std::string(name), "must be a string, got " + shownValue(*value));
}

std::optional<std::int64_t> ToolRegistry::givenInt(const Json& args, std::string_view name, TrackUse use,
                                                   std::string_view mustBe) {
    const std::optional<std::int64_t> value = optionalInt(args, name);
    if (value) return value;
    const Json* given = arg(args, name);
    if (!given) return std::nullopt;
    // Read as absent it would address the default (the master track) instead of the one meant.
    if (integerOutOfRange(*given)) throw outOfRangeError(name, shownValue(*given));
    // Reached only for a value that is present but has no integer reading. The range check stands
    // before this line so that reading tools refuse 2^63 as well, although they let "x" count as
    // absent.
    if (use == TrackUse::read) return std::nullopt;
    throw ToolError::invalidParameter(std::string(name), std::string(mustBe) + ", got " + shownValue(*given));
}

std::optional<double> ToolRegistry::givenDouble(const Json& args, std::string_view name, std::string_view mustBe) {
    if (const std::optional<double> value = optionalDouble(args, name)) return value;
    const Json* given = arg(args, name);
    if (!given) return std::nullopt;
    // There is no exception for reading tools here: whatever is present but not a finite number is
    // refused, the text "-inf" included.
    throw ToolError::invalidParameter(std::string(name), std::string(mustBe) + ", got " + shownValue(*given));
}

ToolRegistry::ResolvedTrack ToolRegistry::resolveTrackType(const Json& args, TrackUse use) {
    std::string type = "track";
    if (args.is_object()) {
        // Read directly: no alias maps to "track_type" itself.
        if (auto it = args.find("track_type");
            it != args.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            type = it->get<std::string>();
    }
    // The master track needs no number, so "track_index" is not even read and a bad value there
    // causes no error.
    if (type == "master") return {"master", 0};
    const char* mustBe = "must be 0 (master) or a track number from 1";
    const std::optional<std::int64_t> index = givenInt(args, "track_index", use, mustBe);
    // Only a plain change insists on a number; read and changeWithDefault go on to the default at
    // the end.
    if (!index && use == TrackUse::change) throw ToolError::missingParameter("track_index");
    // Read as the first track, a mistaken negative number would change it.
    if (index && *index < 0 && use != TrackUse::read) throw ToolError::invalidParameter("track_index", mustBe);
    // {"track_index": 3} gives {"track", 2}. Under read a negative number also passes here and
    // becomes index 0. Zero and an absent number fall through to the first return track or the
    // master track.
    if (index && *index != 0) return {type, zeroBased(*index)};
    if (type == "return") return {"return", 0};
    return {"master", 0};
}

ToolRegistry::ResolvedTrack ToolRegistry::resolveClipTrackType(const Json& args, TrackUse use) {
    std::string type = "track";
    if (args.is_object()) {
        if (auto it = args.find("track_type"); it != args.end() && it->is_string()) {
            // Unlike resolveTrackType, this trims blanks, so " return " still selects the return
            // tracks.
            std::string t = trimmed(it->get<std::string>());
            if (!t.empty()) type = std::move(t);
        }
    }
    const char* mustBe = "must be a track number from 1";
    const std::optional<std::int64_t> index = givenInt(args, "track_index", use, mustBe);
    if (!index && use == TrackUse::change) throw ToolError::missingParameter("track_index");
    if (index && *index < 0 && use != TrackUse::read) throw ToolError::invalidParameter("track_index", mustBe);
    // An absent number gets this far only under read or changeWithDefault, and it means the first
    // track of the list.
    const std::int64_t i = zeroBased(index.value_or(0));
    // Anything but "return" becomes a regular track, "master" included, since the master track
    // holds no clips.
    return {type == "return" ? "return" : "track", i};
}

std::optional<std::int64_t> ToolRegistry::optionalIndex(const Json& args, std::string_view name, std::string_view noun,
                                                        TrackUse use) {
    const std::string mustBe = "must be a " + std::string(noun) + " index from 0";
    // The index is passed on without subtracting one: these numbers count from 0 already, unlike
    // "track_index".
    const std::optional<std::int64_t> index = givenInt(args, name, use, mustBe);
    if (index && *index < 0 && use != TrackUse::read) throw ToolError::invalidParameter(std::string(name), mustBe);
    return index;
}

std::int64_t ToolRegistry::requireIndex(const Json& args, std::string_view name, std::string_view noun, TrackUse use) {
    if (auto index = optionalIndex(args, name, noun, use)) return *index;
    // A tool that changes the DAW gets here only when the argument is absent, because givenInt has
    // already thrown for an unreadable value. A reading tool gets here in both cases.
    const Json* given = arg(args, name);
    if (!given) throw ToolError::missingParameter(std::string(name));
    throw ToolError::invalidParameter(std::string(name),
                                      "must be a " + std::string(noun) + " index from 0, got " + shownValue(*given));
}

Json ToolRegistry::normalizeToolResult(const Json& value, std::string_view command) {
    if (value.is_array()) {
        Json out = Json::array();
        // The command goes down unchanged, so the renumbering below applies to objects at any
        // depth. It must run once per result: a second pass would turn a track's 3 into 4.
        for (const Json& element : value) out.push_back(normalizeToolResult(element, command));
        return out;
    }
    if (!value.is_object()) return value;

    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = normalizeToolResult(it.value(), command);

    auto type = out.find("track_type");
    auto index = out.find("track_index");
    // A "track_index" is only renumbered beside a textual "track_type", which tells what it
    // counts.
    if (type != out.end() && type->is_string() && index != out.end()) {
        // {"track_type": "track", "track_index": 2} becomes 3, and any type other than track or
        // return gets 0, the model's number for the master track. A floating-point index is left
        // alone, as is the largest integer, where adding one would overflow.
        if (auto n = strictInteger(*index)) {
            const std::string& t = type->get_ref<const std::string&>();
            if (t == "track" || t == "return") {
                if (*n < std::numeric_limits<std::int64_t>::max()) *index = *n + 1;
            } else {
                *index = 0;
            }
        }
    }
    const bool creates =
        command == "create_midi_track" || command == "create_audio_track" || command == "insert_return_track";
    // These commands report the new track's place as "index". A returned 4 becomes "index" 5 with
    // "track_index" 5 and the matching type, so the model can use the numbers in its next call.
    // They overwrite whatever the step above wrote.
    if (creates) {
        auto created = out.find("index");
        if (created != out.end()) {
            if (auto n = strictInteger(*created); n && *n < std::numeric_limits<std::int64_t>::max()) {
                out["index"] = *n + 1;
                out["track_index"] = *n + 1;
                out["track_type"] = command == "insert_return_track" ? "return" : "track";
            }
        }
    }
    return out;
}

namespace {

// Valid for the JSON writer: every number finite, no binary or discarded value.
bool writable(const Json& value) {
    // Checked before writing because dump() would quietly turn NaN and infinity into null instead
    // of failing. The walk stops at the first value that cannot be written.
    switch (value.type()) {
    case Json::value_t::object:
        for (const auto& element : value) {
            if (!writable(element)) return false;
        }
        return true;
    case Json::value_t::array:
        for (const auto& element : value) {
            if (!writable(element)) return false;
        }
        return true;
    case Json::value_t::number_float: return std::isfinite(value.get<double>());
    case Json::value_t::binary:
    case Json::value_t::discarded: return false;
    default: return true;
    }
}

}  // namespace

bool ToolRegistry::isResultJSON(const Json& value) {
    // A bare string, number or null is refused even though it is valid JSON: a result must be an
    // object or an array.
    return (value.is_object() || value.is_array()) && writable(value);
}

std::string ToolRegistry::toJSON(const Json& value) {
    if (value.is_object() && value.empty()) return "{}";
    if (!isResultJSON(value)) return R"({"error": "invalid JSON object"})";
    try {
        // The strict handler throws on a string that is not UTF-8, which writable() does not look
        // for; the catch turns this into an empty object, so the caller still gets valid JSON.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return "{}";  // a string that is not UTF-8
    }
}

namespace {

// The wire reads a whole-valued fader value (0.0 at silence, 1.0 at +6 dB) as an
// integer: it is the same fader value, so it is written back as one and converted.
void addDecibels(Json& dictionary, const char* rawKey, const char* dbKey) {
    if (!dictionary.is_object()) return;
    auto raw = dictionary.find(rawKey);
    // Without a numeric raw value no decibel field is added and the dictionary stays as it was.
    if (raw == dictionary.end() || !raw->is_number()) return;
    if (!raw->is_number_float()) *raw = raw->get<double>();
    // JSON has no number for minus infinity, so a value without a decibel reading is written as
    // text. Readers of the field must expect both a number and a string.
    if (auto db = faderToDb(raw->get<double>())) dictionary[dbKey] = *db;
    else dictionary[dbKey] = "-inf";
}

void numberTracks(Json& session, const char* key, const char* trackType) {
    auto list = session.find(key);
    if (list == session.end() || !list->is_array()) return;
    // All or nothing: a single entry that is not an object leaves the whole list unnumbered, since
    // setting a key on a string or a number would throw halfway through.
    if (!std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_object(); })) return;
    // Tracks are numbered by their place in the list, from 1, replacing any "track_index" they
    // carry. This is already the model's numbering, so the result must not go through
    // normalizeToolResult afterwards.
    std::int64_t position = 0;
    for (Json& track : *list) {
        ToolRegistry::enrichVolume(track);
        track["track_index"] = ++position;
        track["track_type"] = trackType;
    }
}

}  // namespace

void ToolRegistry::enrichVolume(Json& dictionary) {
    addDecibels(dictionary, "raw_fader", "volume_db");
}

void ToolRegistry::enrichSendLevel(Json& dictionary) {
    addDecibels(dictionary, "raw_value", "level_db");
}

void ToolRegistry::enrichSessionVolumes(Json& session) {
    if (!session.is_object()) return;
    numberTracks(session, "tracks", "track");
    numberTracks(session, "return_tracks", "return");
    // The master track gets number 0, which resolveTrackType reads back as the master track.
    auto master = session.find("master_track");
    if (master != session.end() && master->is_object()) {
        enrichVolume(*master);
        (*master)["track_index"] = 0;
        (*master)["track_type"] = "master";
    }
}

Json ToolRegistry::formatTrackArmResult(Json result, bool requestedArm) {
    if (!result.is_object()) return result;
    auto arm = result.find("arm");
    // Only a reported boolean that differs from the request is annotated. With true requested and
    // false reported, "arm" stays false and "requested_arm" true is added beside it.
    if (arm == result.end() || !arm->is_boolean() || arm->get<bool>() == requestedArm) return result;
    result["status"] = "unchanged";
    result["requested_arm"] = requestedArm;
    result["reason_known"] = false;
    result["guidance"] =
        "Ableton did not apply the requested arm state, and the API did not report why. Do not assume "
        "microphone, input-routing, or hardware problems from this result alone. Check those only if a separate "
        "routing or preferences query confirms them.";
    return result;
}

namespace {

// An integer field clamped to lo..hi: integers first, then truncated floats.
std::optional<std::int64_t> clampedInteger(const Json& value, std::int64_t lo, std::int64_t hi) {
    if (value.is_number_integer()) {
        // Compared as unsigned, so a value past 2^63 is capped at `hi` rather than turning
        // negative. `lo` is not applied here, so it must not be above zero and `hi` must not be
        // negative; both calls use 0 to 127.
        if (value.is_number_unsigned()) return std::min<std::uint64_t>(value.get<std::uint64_t>(), hi);
        return std::clamp<std::int64_t>(value.get<std::int64_t>(), lo, hi);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // The clamp comes before the cast, because casting a double outside the integer's range is
        // undefined. 1e300 gives 127 and 64.9 gives 64 for the range 0 to 127.
        return static_cast<std::int64_t>(std::clamp(std::trunc(d), double(lo), double(hi)));
    }
    return std::nullopt;
}

// Stricter than optionalDouble: texts and booleans have no reading here, so a note field holding
// one keeps its default.
std::optional<double> finiteNumber(const Json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d)) return d;
        return std::nullopt;
    }
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

// Gives exactly one record per input entry, in the same order, and corrects values instead of
// refusing them. Each record holds just the five fields below; any other key of the input is
// dropped. Anything but an array gives no notes and no warnings.
ToolRegistry::NoteValidationResult ToolRegistry::validateNotes(const Json& notes) {
    NoteValidationResult result;
    if (!notes.is_array()) return result;
    Json::array_t records;
    records.reserve(notes.size());
    std::size_t position = 0;
    for (const Json& input : notes) {
        // Read in place: no note is copied.
        const Json::object_t* note = input.get_ptr<const Json::object_t*>();
        // A note without a usable start time starts at its own position in the list, so three such
        // notes start at 0, 1 and 2 instead of all at once.
        const double startDefault = static_cast<double>(position);
        auto field = [note](const char* key) -> const Json* {
            // An entry that is not an object has no fields, so it becomes a note made of defaults.
            if (!note) return nullptr;
            auto it = note->find(key);
            return it == note->end() ? nullptr : &it->second;
        };
        // Produces texts such as "notes[2].pitch was boolean (true), used default 60". It sees
        // `position` by reference, so the counter may only advance once the note is finished.
        auto warn = [&](const char* key, bool value, const std::string& fallback) {
            result.warnings.push_back(fmt::format("notes[{}].{} was boolean ({}), used default {}", position, key,
                                                  value ? "true" : "false", fallback));
        };

        std::int64_t pitch = 60;
        if (const Json* v = field("pitch")) {
            // A boolean is reported instead of being read as 0 or 1. Other unusable values, such
            // as a text or null, keep the default without a warning, and a pitch of 200 becomes
            // 127.
            if (v->is_boolean()) warn("pitch", v->get<bool>(), "60");
            else if (auto p = clampedInteger(*v, 0, 127)) pitch = *p;
        }
        double start = startDefault;
        if (const Json* v = field("start_time")) {
            if (v->is_boolean()) warn("start_time", v->get<bool>(), fmt::format("{:.1f}", startDefault));
            else if (auto s = finiteNumber(*v)) start = *s <= 0.0 ? 0.0 : *s;
        }
        double duration = 1.0;
        if (const Json* v = field("duration")) {
            // Zero and negative lengths are raised to 0.001, so a note's duration is always
            // positive.
            if (v->is_boolean()) warn("duration", v->get<bool>(), "1.0");
            else if (auto d = finiteNumber(*v)) duration = *d <= 0.001 ? 0.001 : *d;
        }
        std::int64_t velocity = 100;
        if (const Json* v = field("velocity")) {
            if (v->is_boolean()) warn("velocity", v->get<bool>(), "100");
            else if (auto p = clampedInteger(*v, 0, 127)) velocity = *p;
        }
        bool mute = false;
        // Only a real boolean counts; a 1 leaves the note unmuted.
        if (const Json* v = field("mute"); v && v->is_boolean()) mute = v->get<bool>();

        // Appended in key order, so each key goes in at the end without a search.
        Json::object_t record;
        // A new field belongs at its alphabetical place in this sequence; elsewhere the record
        // would still be right, but the end hint would no longer save the search.
        record.emplace_hint(record.end(), "duration", duration);
        record.emplace_hint(record.end(), "mute", mute);
        record.emplace_hint(record.end(), "pitch", pitch);
        record.emplace_hint(record.end(), "start_time", start);
        record.emplace_hint(record.end(), "velocity", velocity);
        records.emplace_back(std::move(record));
        ++position;
    }
    result.notes = std::move(records);
    return result;
}

}  // namespace melko
