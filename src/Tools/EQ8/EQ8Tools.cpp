// The EQ Eight tools: get_eq8_settings and set_eq8_band, and applyEQ8Move.

#include "Tools/EQ8/EQ8Tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "Platform/AbletonTransport.h"
#include "Support/Json.h"
#include "Support/JsonEscaped.h"
#include "Support/NumberText.h"
#include "Support/Utf8.h"
#include "Tools/Device/DeviceTools.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Frequency is logarithmic over 10 to 22000 Hz, a ratio of 2200. Dividing by this logarithm maps
// 10 Hz to raw 0 and 22000 Hz to raw 1. It must stay in step with the 2200.0 in eq8RawToFrequency,
// or a value read back would differ from the one written.
constexpr double log10Of2200 = 3.342422680822206;
// The same scaling for Q, where 18 / 0.1 = 180; eq8RawToQ holds the matching 180.0.
constexpr double log10Of180 = 2.255272505103306;

// Clamped into [lo, hi]; a value that is not a number takes the lower end.
double clampTo(double value, double lo, double hi) {
    // Tested first because std::clamp compares with <, which is false for NaN, so NaN would pass
    // through it unchanged.
    if (std::isnan(value)) return lo;
    return std::clamp(value, lo, hi);
}

// `rest` brings its own leading space: band(3, " Gain A") gives "3 Gain A". The result must match
// the device's parameter name exactly, since the tables are searched by whole name.
std::string band(std::int64_t n, const char* rest) {
    return std::to_string(static_cast<long long>(n)) + rest;
}

// Parameter name to its position in the list, and to its numeric value.
struct ParameterTables {
    // The position goes out as parameter_index when the parameter is written.
    std::map<std::string, std::int64_t> index;
    // Holds only parameters whose value was a number, so a name can be in `index` and still be
    // absent here.
    std::map<std::string, double> value;
};

// Builds both tables in one pass over the reply. They hold copies, so nothing in them refers to
// the reply afterwards. When a name occurs twice, the last entry wins in both tables.
ParameterTables tablesOf(const Json& parameters) {
    ParameterTables tables;
    std::int64_t position = 0;
    for (const Json& p : parameters) {
        auto name = p.find("name");
        if (name != p.end() && name->is_string()) {
            const std::string& n = name->get_ref<const std::string&>();
            tables.index[n] = position;
            auto value = p.find("value");
            // A repeated name whose later entry has no numeric value loses the earlier one's value
            // too; otherwise the value would come from one entry and the index from another.
            if (value != p.end() && value->is_number()) tables.value[n] = value->get<double>();
            else tables.value.erase(n);
        }
        // Counts entries without a usable name as well. Skipping them would shift every later
        // index, and writes would land on the wrong parameter.
        ++position;
    }
    return tables;
}

// An ordinary answer in JSON form, returned by both tools here when there is no parameter list;
// applyEQ8Move throws in the same case.
std::string noParametersText(std::int64_t deviceIndex) {
    return "{\"error\": \"No parameters returned. Is device_index " +
           std::to_string(static_cast<long long>(deviceIndex)) + " an EQ Eight?\"}";
}

Json deviceParams(const std::string& trackType, std::int64_t trackIndex, std::int64_t deviceIndex) {
    Json params = Json::object();
    params["track_type"] = trackType;
    params["track_index"] = trackIndex;
    params["device_index"] = deviceIndex;
    return params;
}

// Works on a copy, so the caller can use one `device` object for the read and for each write after
// it.
Json writeParams(const Json& device, std::int64_t parameterIndex, double value) {
    Json params = device;
    params["parameter_index"] = parameterIndex;
    params["value"] = value;
    return params;
}

// None covers two cases: the parameter is not listed, or its value was not a number. The caller
// chooses the default.
std::optional<double> valueOf(const ParameterTables& tables, const std::string& name) {
    auto it = tables.value.find(name);
    if (it == tables.value.end()) return std::nullopt;
    return it->second;
}

// ----- get_eq8_settings -----

QCoro::Task<std::string> getEQ8Settings(std::shared_ptr<const ToolContext> context, Json args) {
    const auto track = ToolRegistry::resolveTrackType(args, ToolRegistry::TrackUse::read);
    const std::int64_t deviceIndex = ToolRegistry::requireInt(args, "device_index");
    // One request brings the whole parameter list, and everything printed below comes from that
    // single reply.
    const Json reply = co_await context->client->sendCommand(
        "get_device_parameters", deviceParams(track.trackType, track.trackIndex, deviceIndex));
    const Json* parameters = jsonObjectArray(reply, "parameters");
    if (!parameters) co_return noParametersText(deviceIndex);
    const ParameterTables tables = tablesOf(*parameters);

    std::vector<std::string> lines;
    auto name = reply.find("name");
    lines.push_back(name != reply.end() && name->is_string() ? name->get<std::string>() + ":" : "EQ Eight:");
    lines.emplace_back();
    for (std::int64_t n = 1; n <= 8; ++n) {
        // A band whose switch is missing is shown as OFF, as the test further down needs a value
        // above 0.5.
        const std::optional<double> on = valueOf(tables, band(n, " Filter On A"));
        std::string type = "Unknown";
        // A missing type falls back to 3, the index of "Bell". "Unknown" is left for values that
        // are not finite or lie outside the table.
        const double typeValue = valueOf(tables, band(n, " Filter Type A")).value_or(3);
        if (std::isfinite(typeValue)) {
            const double truncated = std::trunc(typeValue);
            // The range is checked on the double, before the cast, because converting a negative
            // or too large double to size_t is undefined. A value of 3.9 truncates to 3, "Bell"; 8
            // stays "Unknown".
            if (truncated >= 0 && truncated <= 7) type = eq8FilterTypeNames()[static_cast<std::size_t>(truncated)];
        }
        const auto qNames = eq8QParamNames(n, "A");
        std::optional<double> q = valueOf(tables, qNames[0]);
        // The "Resonance" name is tried only when the "Q" name gave no number.
        if (!q) q = valueOf(tables, qNames[1]);
        lines.push_back("  Band " + std::to_string(static_cast<long long>(n)) + " [" +
                        (on && *on > 0.5 ? "ON" : "OFF") + "]: " + type);
        // A missing frequency counts as raw 0 and prints as 10 Hz. As an example of the mapping,
        // raw 0.5 gives 10 * sqrt(2200), about 469 Hz.
        lines.push_back("    Frequency: " +
                        formatFrequency(eq8RawToFrequency(valueOf(tables, band(n, " Frequency A")).value_or(0))));
        // Gain needs no conversion, since its raw value is already in dB.
        lines.push_back("    Gain:      " + formatGain(valueOf(tables, band(n, " Gain A")).value_or(0)));
        lines.push_back("    Q:         " + fixed(eq8RawToQ(q.value_or(0)), 2));
    }
    lines.emplace_back();
    // These three belong to the whole device rather than to a band. Each gets a line only when its
    // value was read; no default is printed for them.
    if (auto output = valueOf(tables, "Output Gain")) lines.push_back("  Output Gain: " + formatGain(*output));
    if (auto scale = valueOf(tables, "Scale")) lines.push_back("  Scale:       " + fixed(*scale, 1));
    if (auto adaptive = valueOf(tables, "Adaptive Q"))
        lines.push_back(std::string("  Adaptive Q:  ") + (*adaptive > 0.5 ? "On" : "Off"));

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The break goes between lines, so the text does not end with one.
        if (i) text += '\n';
        text += lines[i];
    }
    co_return text;
}

// ----- set_eq8_band -----

struct PendingWrite {
    std::string name;
    // Position in the parameter list, sent as parameter_index.
    std::int64_t index = 0;
    // The value in the device's own scale, already clamped and converted.
    double raw = 0;
    // The line shown in the answer. For frequency, gain and Q it carries the clamped value, so it
    // reports what was sent rather than what was asked for.
    std::string label;
};

// The text as a whole decimal integer, or none.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading plus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Refuses an empty text, a lone sign, a second sign, spaces and decimals: "-", "--3" and "3.0"
    // all give none.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A run of digits too long for 64 bits ends here with an error code and gives none.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// Collects all writes first and sends them only after each argument has been resolved. A missing
// parameter or an unknown filter type therefore returns before anything on the device has changed.
QCoro::Task<std::string> setEQ8Band(std::shared_ptr<const ToolContext> context, Json args) {
    const auto track = ToolRegistry::resolveTrackType(args, ToolRegistry::TrackUse::change);
    const std::int64_t deviceIndex =
        ToolRegistry::requireIndex(args, "device_index", "device", ToolRegistry::TrackUse::change);
    const std::int64_t n = ToolRegistry::requireInt(args, "band");
    // The number becomes part of the parameter names, so it is checked before any name is built
    // from it.
    if (n < 1 || n > 8)
        throw ToolError::invalidParameter("band", "must be 1-8, got " + std::to_string(static_cast<long long>(n)));

    const std::shared_ptr<AbletonTransport> client = context->client;
    const Json device = deviceParams(track.trackType, track.trackIndex, deviceIndex);
    const Json reply = co_await client->sendCommand("get_device_parameters", device);
    const Json* parameters = jsonObjectArray(reply, "parameters");
    if (!parameters) co_return noParametersText(deviceIndex);
    const ParameterTables tables = tablesOf(*parameters);
    // Looks in `index` rather than `value`, because a parameter can be written even if its current
    // value was not a number.
    auto indexOf = [&](const std::string& name) -> std::optional<std::int64_t> {
        auto it = tables.index.find(name);
        if (it == tables.index.end()) return std::nullopt;
        return it->second;
    };
    // Puts its own quotes around `shown`, which matters to the Q case below.
    auto missing = [](const std::string& shown) {
        return "{\"error\": \"Parameter '" + jsonEscaped(shown) + "' not found. Is this an EQ Eight?\"}";
    };

    std::vector<PendingWrite> writes;
    // Each argument given adds one entry, and the order of these blocks is the order of sending:
    // frequency, gain, Q, type, switch.
    if (auto hertz = ToolRegistry::optionalDouble(args, "frequency_hz")) {
        const std::string name = band(n, " Frequency A");
        const auto index = indexOf(name);
        if (!index) co_return missing(name);
        // Clamped here although eq8FrequencyToRaw clamps again, because the label needs the
        // clamped figure: 30000 becomes 22000, shown as "22.00 kHz" and sent as raw 1.
        const double clamped = clampTo(*hertz, 10, 22000);
        writes.push_back({name, *index, eq8FrequencyToRaw(clamped), "Frequency -> " + formatFrequency(clamped)});
    }
    if (auto decibels = ToolRegistry::optionalDouble(args, "gain_db")) {
        const std::string name = band(n, " Gain A");
        const auto index = indexOf(name);
        if (!index) co_return missing(name);
        // The raw gain is the clamped dB value, so one number serves both the write and the label.
        const double clamped = eq8GainToRaw(*decibels);
        writes.push_back({name, *index, clamped, "Gain -> " + formatGain(clamped)});
    }
    if (auto q = ToolRegistry::optionalDouble(args, "q")) {
        const auto names = eq8QParamNames(n, "A");
        std::optional<std::int64_t> index = indexOf(names[0]);
        std::string name = names[0];
        if (!index) {
            index = indexOf(names[1]);
            name = names[1];
        }
        // Closes and reopens the quotes that `missing` adds, so for band 3 the text reads '3 Q A'
        // / '3 Resonance A'.
        if (!index) co_return missing(names[0] + "' / '" + names[1]);
        const double clamped = clampTo(*q, 0.1, 18);
        writes.push_back({name, *index, eq8QToRaw(clamped), "Q -> " + fixed(clamped, 2)});
    }
    // Only a string counts; a value of another JSON kind adds no write.
    if (const Json* given = ToolRegistry::arg(args, "filter_type"); given && given->is_string()) {
        const std::string text = given->get<std::string>();
        const std::string name = band(n, " Filter Type A");
        const auto index = indexOf(name);
        if (!index) co_return missing(name);
        std::optional<int> type;
        // "3" is taken as an index. A whole number outside 0 to 7 goes on to the name lookup,
        // where "48" finds "Low Cut 48" as the first name containing it.
        if (auto number = wholeNumber(text); number && *number >= 0 && *number <= 7) type = static_cast<int>(*number);
        else type = eq8FilterTypeIndex(text);
        if (!type) {
            // The text comes from the caller and is placed in hand-built JSON, so it is escaped.
            co_return "{\"error\": \"Unknown filter type '" + jsonEscaped(text) +
                "'. Valid: Low Cut 12, Low Cut 48, Low Shelf, Bell, Notch, High Shelf, High Cut 48, High Cut 12\"}";
        }
        writes.push_back({name, *index, static_cast<double>(*type),
                          "Filter Type -> " + eq8FilterTypeNames()[static_cast<std::size_t>(*type)]});
    }
    // Tests whether the argument was given, not its value: false is a request to switch the band
    // off.
    if (auto enabled = ToolRegistry::optionalBool(args, "enabled")) {
        const std::string name = band(n, " Filter On A");
        const auto index = indexOf(name);
        if (!index) co_return missing(name);
        writes.push_back({name, *index, *enabled ? 1.0 : 0.0, *enabled ? "Enabled" : "Disabled"});
    }
    if (writes.empty())
        co_return "No parameters specified. Provide at least one of: frequency_hz, gain_db, q, filter_type, enabled.";

    // Sent one after another, each awaited. If one fails, the rest are not sent and the earlier
    // ones stay on the device.
    for (const PendingWrite& write : writes)
        co_await client->sendCommand("set_device_parameter", writeParams(device, write.index, write.raw));

    // Indices count from 0 but are shown from 1: index 0 reads "Track 1". The master has no
    // number.
    const std::string k = std::to_string(static_cast<long long>(track.trackIndex) + 1);
    const std::string target =
        track.trackType == "master" ? "Master" : (track.trackType == "return" ? "Return " + k : "Track " + k);
    std::string text = "EQ8 Band " + std::to_string(static_cast<long long>(n)) + " on " + target + ":";
    for (const PendingWrite& write : writes) text += "\n  " + write.label;
    co_return text;
}

}  // namespace

// ----- tables and mappings -----

const std::array<std::string, 8>& eq8FilterTypeNames() {
    // The position in this table is the raw value of the filter type, for reading and writing
    // alike, so the order must not change.
    static const std::array<std::string, 8> names = {"Low Cut 12", "Low Cut 48", "Low Shelf",   "Bell",
                                                     "Notch",      "High Shelf", "High Cut 48", "High Cut 12"};
    return names;
}

// Goes from the strictest match to the loosest: whole name, alias, then containment. The earlier
// steps settle texts that containment alone would decide by table order.
std::optional<int> eq8FilterTypeIndex(std::string_view text) {
    // Keys must be lower case, as the text is lowercased before the lookup.
    static const std::map<std::string, int, std::less<>> aliases = {
        {"lowcut", 0},      {"low cut", 0},    {"hp", 0},         {"highpass", 0},   {"high pass", 0},
        {"lowcut48", 1},    {"low cut 48", 1}, {"hp48", 1},       {"lowshelf", 2},   {"low shelf", 2},
        {"ls", 2},          {"bell", 3},       {"peak", 3},       {"parametric", 3}, {"notch", 4},
        {"band reject", 4}, {"highshelf", 5},  {"high shelf", 5}, {"hs", 5},         {"highcut48", 6},
        {"high cut 48", 6}, {"lp48", 6},       {"highcut", 7},    {"high cut", 7},   {"lp", 7},
        {"lowpass", 7},     {"low pass", 7},
    };
    const std::string t = lowercasedUtf8(text);
    // Every name holds the empty text: it names no type.
    if (t.empty()) return std::nullopt;
    const auto& names = eq8FilterTypeNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (lowercasedUtf8(names[i]) == t) return static_cast<int>(i);
    }
    // Must come before the containment search: "high cut" is 7 here, while the search would stop
    // at "High Cut 48" and give 6.
    if (auto alias = aliases.find(t); alias != aliases.end()) return alias->second;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name = lowercasedUtf8(names[i]);
        // Matches both ways, and the first table entry wins: "shelf" gives "Low Shelf", and "bell
        // curve" gives "Bell" because it contains that name.
        if (name.find(t) != std::string::npos || t.find(name) != std::string::npos) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::array<std::string, 2> eq8QParamNames(std::int64_t n, std::string_view channel) {
    const std::string number = std::to_string(static_cast<long long>(n));
    return {number + " Q " + std::string(channel), number + " Resonance " + std::string(channel)};
}

double eq8FrequencyToRaw(double hertz) {
    // 1000 Hz gives log10(100) / 3.3424, about 0.598. Clamping first keeps the logarithm's
    // argument at 1 or more and the result within 0 to 1.
    return std::log10(clampTo(hertz, 10, 22000) / 10) / log10Of2200;
}

double eq8GainToRaw(double decibels) {
    // A value of 20 becomes 15; one that is not a number becomes -15, the lower end.
    return clampTo(decibels, -15, 15);
}

double eq8QToRaw(double q) {
    // Q 1 gives log10(10) / 2.2553, about 0.443.
    return std::log10(clampTo(q, 0.1, 18) / 0.1) / log10Of180;
}

double eq8RawToFrequency(double raw) {
    // Does not clamp: raw 0 to 1 covers 10 to 22000 Hz, and a raw value beyond that gives a
    // frequency beyond it.
    return 10 * std::pow(2200.0, raw);
}

double eq8RawToQ(double raw) {
    return 0.1 * std::pow(180.0, raw);
}

std::string formatFrequency(double hertz) {
    if (hertz >= 1000) return fixed(hertz / 1000, 2) + " kHz";
    return fixed(hertz, 0) + " Hz";
}

std::string formatGain(double decibels) {
    if (decibels >= 0) return "+" + fixed(decibels, 1) + " dB";
    return fixed(decibels, 1) + " dB";
}

// The parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<std::int64_t> applyEQ8Move(std::shared_ptr<AbletonTransport> client, std::string trackType,
                                       std::int64_t trackIndex, std::int64_t deviceIndex, EQMove move,
                                       std::optional<std::int64_t> requestedBand) {
    const Json device = deviceParams(trackType, trackIndex, deviceIndex);
    const Json reply = co_await client->sendCommand("get_device_parameters", device);
    const Json* parameters = jsonObjectArray(reply, "parameters");
    if (!parameters) {
        throw ToolError::invalidParameter("device_index", "no parameters returned \u2014 is device " +
                                                              std::to_string(static_cast<long long>(deviceIndex)) +
                                                              " an EQ Eight?");
    }
    const ParameterTables tables = tablesOf(*parameters);

    // A requested band is used even if it is already on. Its range is not checked here; a number
    // without matching parameters fails at the name lookup below.
    std::optional<std::int64_t> n = requestedBand;
    if (!n) {
        for (std::int64_t candidate : {4, 5, 6, 7, 3, 2, 1, 8}) {
            const std::optional<double> on = valueOf(tables, band(candidate, " Filter On A"));
            // A band whose switch has no readable value counts as free too.
            if (!on || *on < 0.5) {
                n = candidate;
                break;
            }
        }
    }
    if (!n) {
        throw ToolError::invalidParameter(
            "band",
            "No unused EQ8 band is available. Read the current EQ settings and ask which enabled band to revise.");
    }
    // Resolved before the first write, so an unknown type leaves the device unchanged.
    const std::optional<int> type = eq8FilterTypeIndex(move.filterType);
    if (!type) throw ToolError::invalidParameter("filter_type", "unknown filter type '" + move.filterType + "'");

    const auto qNames = eq8QParamNames(*n, "A");
    // Takes the "Resonance" name only when it alone is listed. With neither listed the first name
    // stays, and the error below reports it.
    const std::string qName = tables.index.count(qNames[0]) || !tables.index.count(qNames[1]) ? qNames[0] : qNames[1];
    // The switch comes last, so a band that was off is not turned on before its type, frequency,
    // gain and Q are set.
    const std::vector<std::pair<std::string, double>> writes = {
        {band(*n, " Filter Type A"), static_cast<double>(*type)},
        {band(*n, " Frequency A"), eq8FrequencyToRaw(move.frequency)},
        {band(*n, " Gain A"), eq8GainToRaw(move.gain)},
        {qName, eq8QToRaw(move.q)},
        {band(*n, " Filter On A"), 1.0},
    };
    // Unlike in setEQ8Band, each name is looked up just before its own write, so an error at a
    // later name comes after the earlier writes have been sent.
    for (const auto& [name, raw] : writes) {
        auto index = tables.index.find(name);
        if (index == tables.index.end())
            throw ToolError::invalidParameter("band",
                                              "EQ8 parameter '" + name + "' not found \u2014 is this an EQ Eight?");
        co_await client->sendCommand("set_device_parameter", writeParams(device, index->second, raw));
    }
    co_return *n;
}

void registerEQ8Tools(ToolRegistry& registry, const ToolContext&) {
    const ToolParam deviceIndex{"device_index", "integer", "0-based device index", true, std::nullopt};
    const ToolParam trackIndex{"track_index", "integer", "0=Master, 1+=tracks", false, std::nullopt};
    // A change names its track, the master too (0): left out, it would act on the
    // master by default, so the schema says what the handler requires.
    ToolParam changedTrackIndex = trackIndex;
    changedTrackIndex.required = true;
    const ToolParam trackType{"track_type", "string", "'track' (default), 'master', or 'return'", false, std::nullopt};
    registry.registerTool({"get_eq8_settings",
                           "Read EQ Eight settings with human-friendly values (Hz, dB, Q).",
                           "device",
                           {deviceIndex, trackIndex, trackType},
                           registry.handler(getEQ8Settings)});
    // The ranges in these descriptions are only text for the model. The handler clamps frequency,
    // gain and Q to them, but refuses a band outside 1 to 8.
    registry.registerTool(
        {"set_eq8_band",
         "Set EQ Eight band parameters (Hz, dB, Q, filter type by name or index 0-7). Read get_eq8_settings first so "
         "existing EQ decisions are preserved; use an OFF band for a new move unless the producer explicitly asks to "
         "revise an enabled band.",
         "device",
         {deviceIndex,
          {"band", "integer", "Band number 1-8", true, std::nullopt},
          {"frequency_hz", "number", "Frequency in Hz (10-22000)", false, std::nullopt},
          {"gain_db", "number", "Gain in dB (-15 to +15)", false, std::nullopt},
          {"q", "number", "Q factor (0.1 to 18.0)", false, std::nullopt},
          {"filter_type", "string", "By name or index 0-7", false, std::nullopt},
          {"enabled", "boolean", "Enable (true) or disable (false) the band", false, std::nullopt},
          changedTrackIndex,
          trackType},
         registry.handler(setEQ8Band)});
}

}  // namespace melko
