// The device tools: parameters read and set (by raw value, through a calibration,
// or by a bisection over the live device), Racks and device lists, loading by URI
// or by name through the browser cache, deletion and the browser search.

#include "Tools/Device/DeviceTools.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Platform/AbletonTransport.h"
#include "Platform/BrowserCache.h"
#include "Support/JsonEscaped.h"
#include "Support/Utf8.h"
#include "Tools/DeviceCalibration/CalibrationStore.h"
#include "Tools/DeviceCalibration/DisplayValue.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace DeviceTools {

// Translates tool arguments into commands for the remote script, and its replies into answers. The
// DeviceTools functions at the top are plain helpers without waiting; the coroutines below resolve
// a track, send through the context's transport and format the reply. Setting a parameter reads
// the device first, then uses a raw value, a calibration or, failing both, a bisection on the live
// device. Loading by name and searching go through the browser cache that belongs to the
// transport, and registration at the end ties each handler to its schema.
std::optional<double> resolveDisplayValueViaCalibration(const CalibrationStore& store, std::string_view displayValue,
                                                        std::string_view deviceClass,
                                                        const std::optional<std::string>& parameterName) {
    const std::optional<ParsedDisplayValue> parsed = parseDisplayValue(displayValue);
    // Calibrations are looked up by name, so a request that gave only a parameter index ends here
    // and the caller falls back to the bisection.
    if (!parsed || !parameterName) return std::nullopt;
    const CalibratedParameter* calibration = store.parameter(deviceClass, *parameterName);
    if (!calibration) return std::nullopt;
    // For a native parameter the displayed number already is the raw value. A normalized one is
    // converted through its calibration, which may also give nothing.
    switch (calibration->type) {
    case CalibratedParameter::ParamType::native: return parsed->number;
    case CalibratedParameter::ParamType::normalized: return calibration->displayToRaw(parsed->number);
    case CalibratedParameter::ParamType::quantized:
        // The whole display text is looked up as a label, not the parsed number, because the
        // result is the position of a named choice.
        if (auto index = calibration->labelToRaw(displayValue)) return static_cast<double>(*index);
        return std::nullopt;
    }
    return std::nullopt;
}

// Reads the second element of a sweep point as its display text. The size is tested before that
// element is touched, and a point of another shape gives nothing instead of throwing.
std::optional<double> parseDisplayFromPoint(const Json& point) {
    if (!point.is_array() || point.size() < 2 || !point[1].is_string()) return std::nullopt;
    if (auto parsed = parseDisplayValue(point[1].get_ref<const std::string&>())) return parsed->number;
    return std::nullopt;
}

// Maps the spellings a caller may use to the four category names used for the search. Case and
// outer blanks are ignored, so " FX " gives "audio_effects"; a word outside the table gives
// nothing, which searchDevices reports as an error.
std::optional<std::string> normalizeDeviceCategory(std::string_view category) {
    // The four category names map to themselves, so an already normalized name passes through
    // unchanged. Inputs must be lower case, since the key is lowercased before the comparison.
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"audio_effects", "audio_effects"},
        {"instruments", "instruments"},
        {"midi_effects", "midi_effects"},
        {"plugins", "plugins"},
        {"drums", "instruments"},
        {"drum", "instruments"},
        {"instrument", "instruments"},
        {"synth", "instruments"},
        {"synths", "instruments"},
        {"sampler", "instruments"},
        {"samplers", "instruments"},
        {"audio", "audio_effects"},
        {"audio effects", "audio_effects"},
        {"audio_effect", "audio_effects"},
        {"effects", "audio_effects"},
        {"effect", "audio_effects"},
        {"fx", "audio_effects"},
        {"midi", "midi_effects"},
        {"midi effects", "midi_effects"},
        {"midi_effect", "midi_effects"},
        {"plugin", "plugins"},
        {"vst", "plugins"},
        {"vst3", "plugins"},
        {"au", "plugins"},
        {"vsts", "plugins"},
        {"audio units", "plugins"},
        {"audio unit", "plugins"},
        {"third-party", "plugins"},
        {"third party", "plugins"},
        {"3rd party", "plugins"},
    };
    std::string key = lowercasedUtf8(category);
    // Trims spaces and tabs by position. For "  fx " the first kept character is at 2 and the last
    // at 3, so two characters remain. Text made only of blanks becomes empty and matches no entry.
    const auto first = key.find_first_not_of(" \t");
    key = first == std::string::npos ? std::string() : key.substr(first, key.find_last_not_of(" \t") - first + 1);
    for (const auto& [input, name] : table) {
        if (input == key) return std::string(name);
    }
    return std::nullopt;
}

// Splits the name at white space, hyphens and underscores and compares the words joined by single
// spaces. "Auto-Filter__Legacy" becomes "auto filter legacy" and matches, while "AutoFilter" stays
// one word and does not.
bool isAutoFilterFamilyName(std::string_view name) {
    const std::string lowered = lowercasedUtf8(name);
    std::string words;
    std::string current;
    auto flush = [&] {
        // Skipping an empty word is what folds several separators in a row into one space and
        // ignores those at either end.
        if (current.empty()) return;
        if (!words.empty()) words += ' ';
        words += current;
        current.clear();
    };
    for (char c : lowered) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '-' || c == '_') flush();
        else current.push_back(c);
    }
    // The last word has no separator after it, so it must be added here.
    flush();
    return words == "auto filter" || words == "auto filter legacy";
}

// The display name is tried first. The class name is the second test, so a device the user has
// renamed is still recognized.
bool isAutoFilterFamilyDevice(const Json& device) {
    if (!device.is_object()) return false;
    auto name = device.find("name");
    if (name != device.end() && name->is_string() && isAutoFilterFamilyName(name->get_ref<const std::string&>()))
        return true;
    auto className = device.find("class_name");
    if (className == device.end() || !className->is_string()) return false;
    const std::string lowered = lowercasedUtf8(className->get_ref<const std::string&>());
    return lowered == "autofilter" || lowered == "autofilter2";
}

// Turns the zero-based index used in commands into the number a user sees: index 0 is "track 1",
// or "return track 1" for a return. The index of the master is ignored.
std::string displayTrackLabel(std::string_view trackType, std::int64_t trackIndex) {
    if (trackType == "master") return "Master";
    const std::string number = std::to_string(static_cast<long long>(trackIndex) + 1);
    if (trackType == "return") return "return track " + number;
    return "track " + number;
}

// Makes whole numbers look like decimals, so 20 is written "20.0". Text that holds anything
// besides digits and a minus sign, such as "0.5", "1e+20" or "inf", is left alone.
std::string shortestDecimal(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

}  // namespace DeviceTools

namespace {

using DeviceTools::displayTrackLabel;
using Use = ToolRegistry::TrackUse;

const std::string trackIndexDescription = "0=Master, 1+=tracks";
const std::string trackTypeDescription = "'track' (default), 'master', or 'return'";

// A value of another type counts as absent here. Callers that must tell "absent" from "wrong type"
// ask ToolRegistry::arg as well, as setDeviceParameter does.
std::optional<std::string> stringArg(const Json& args, std::string_view name) {
    const Json* value = ToolRegistry::arg(args, name);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

// {"error": "<message>"} with the message's inserted values already escaped.
std::string errorMessageText(const std::string& message) {
    return "{\"error\": \"" + message + "\"}";
}

// The track, the device and, when given, the chain and the device inside it.
Json baseParams(const ToolRegistry::ResolvedTrack& track, std::int64_t deviceIndex, const Json& args, Use use) {
    // The common address of a parameter command. The two chain keys are added only when given, so
    // a device directly on the track is addressed without them.
    Json params = track.params();
    params["device_index"] = deviceIndex;
    if (auto chain = ToolRegistry::optionalIndex(args, "chain_index", "chain", use)) params["chain_index"] = *chain;
    if (auto inner = ToolRegistry::optionalIndex(args, "chain_device_index", "device", use))
        params["chain_device_index"] = *inner;
    return params;
}

// A missing client and a client without a cache end in the same error, so callers can use the
// pointer they get without testing it.
std::shared_ptr<BrowserCache> browserCacheOf(const ToolContext& context) {
    std::shared_ptr<BrowserCache> cache = context.client ? context.client->browserCache() : nullptr;
    if (!cache) throw BrowserCache::CacheError::clientDeallocated();
    return cache;
}

// Returns a reference, so the store must outlive its use: one from the context is held by the
// context, and the shared one is held by the static pointer below.
const CalibrationStore& calibrationsOf(const ToolContext& context) {
    if (context.calibrationStore) return *context.calibrationStore;
    // Initialized on the first call that needs it and kept until the program ends.
    static const std::shared_ptr<const CalibrationStore> shipped = CalibrationStore::shared();
    return *shipped;
}

// ----- parameters -----

QCoro::Task<std::string> getDeviceParameters(std::shared_ptr<const ToolContext> context, Json args) {
    const auto track = ToolRegistry::resolveTrackType(args, Use::read);
    const std::int64_t deviceIndex = ToolRegistry::requireInt(args, "device_index");
    Json params = baseParams(track, deviceIndex, args, Use::read);
    co_return co_await ToolRegistry::sendAndFormat(context->client, "get_device_parameters", std::move(params));
}

// A parameter may come without a name. It can then be chosen by index but is passed over in the
// search by name.
struct ParameterEntry {
    std::optional<std::string> name;
    std::int64_t index = 0;
};

// Reduces the reply to what choosing a parameter needs. The device's own index is preferred; the
// position in the list stands in when the reply has no usable integer.
std::vector<ParameterEntry> parameterEntries(const Json& parameters) {
    std::vector<ParameterEntry> entries;
    std::int64_t position = 0;
    for (const Json& p : parameters) {
        ParameterEntry entry;
        if (const std::string* name = jsonStringField(p, "name")) entry.name = *name;
        entry.index = position;
        if (auto index = p.find("index"); index != p.end() && index->is_number_integer()) {
            if (auto n = jsonToInt(*index)) entry.index = *n;
        }
        entries.push_back(std::move(entry));
        // Counts each element, named or not, so that the position stays right as a substitute
        // index.
        ++position;
    }
    return entries;
}

// Exact name (case ignored), else a name holding the request or held by it, when
// the held text has four characters or more.
std::optional<std::int64_t> indexByName(const std::vector<ParameterEntry>& entries, const std::string& requested) {
    // Two passes make an exact match win over an earlier partial one. With "LFO Frequency" listed
    // before "Frequency", asking for "frequency" finds the second; a single pass would have
    // stopped at the first.
    const std::string wanted = lowercasedUtf8(requested);
    for (const ParameterEntry& e : entries) {
        if (e.name && lowercasedUtf8(*e.name) == wanted) return e.index;
    }
    // Counted in characters, not bytes, so accented letters do not make a short name look long.
    // "res" does not match "Resonance", but "reso" does.
    const bool wantedLongEnough = characterCount(wanted) >= 4;
    for (const ParameterEntry& e : entries) {
        if (!e.name) continue;
        const std::string name = lowercasedUtf8(*e.name);
        if (wantedLongEnough && name.find(wanted) != std::string::npos) return e.index;
        // The reverse case: a request for "filter gain" finds a parameter called "Gain". The
        // length test keeps very short names from matching inside almost any request.
        if (characterCount(name) >= 4 && wanted.find(name) != std::string::npos) return e.index;
    }
    return std::nullopt;
}

// Finds a raw value by trying it: each probe really sets the parameter on the device and reads
// back the text shown. The device is left at the last value sent, and the answer says whether that
// was close enough.
QCoro::Task<std::string> binarySearchForDisplayValue(std::shared_ptr<AbletonTransport> client, std::string displayValue,
                                                     std::int64_t parameterIndex, Json base) {
    const std::optional<ParsedDisplayValue> target = parseDisplayValue(displayValue);
    if (!target) {
        co_return errorMessageText("Cannot parse display value '" + jsonEscaped(displayValue) +
                                   "'. Expected format: '500 Hz', '-12.5 dB', '120 ms', etc.");
    }
    Json sweepParams = base;
    sweepParams["parameter_index"] = parameterIndex;
    // Two steps are asked for because only the ends are used: the first and last points give the
    // display range, and "min" and "max" the raw range.
    sweepParams["steps"] = 2;
    const Json sweep = co_await client->sendCommand("sweep_parameter", std::move(sweepParams));

    // Stays null unless "points" is an array made up only of arrays. It points into `sweep`, which
    // lives as long as this coroutine.
    const Json* points = nullptr;
    if (sweep.is_object()) {
        auto it = sweep.find("points");
        if (it != sweep.end() && it->is_array() &&
            std::all_of(it->begin(), it->end(), [](const Json& p) { return p.is_array(); }))
            points = &*it;
    }
    const std::optional<double> rawMin = ToolRegistry::optionalDouble(sweep, "min");
    const std::optional<double> rawMax = ToolRegistry::optionalDouble(sweep, "max");
    if (!points || !rawMin || !rawMax) {
        // The keys that did arrive are listed in the error, so an unexpected reply can be
        // understood from the message alone.
        std::string keys;
        if (sweep.is_object()) {
            for (auto it = sweep.begin(); it != sweep.end(); ++it) {
                if (!keys.empty()) keys += ", ";
                keys += jsonEscaped(it.key());
            }
        }
        co_return errorMessageText(
            "Failed to sweep parameter for binary search (unusable sweep_parameter response; keys: [" + keys + "])");
    }
    // An empty array passes the test above, since all_of is true for no elements. The check for
    // empty keeps front and back from being called on it.
    const std::optional<double> firstDisplay =
        points->empty() ? std::nullopt : DeviceTools::parseDisplayFromPoint(points->front());
    const std::optional<double> lastDisplay =
        points->empty() ? std::nullopt : DeviceTools::parseDisplayFromPoint(points->back());
    if (!firstDisplay || !lastDisplay) co_return errorMessageText("Failed to parse display values from sweep");

    const double wanted = target->number;
    const double low = std::min(*firstDisplay, *lastDisplay);
    const double high = std::max(*firstDisplay, *lastDisplay);
    // Leaves one percent of slack at each end, as displayed ends may be rounded. For a range of 20
    // to 20000, targets from 19.8 to 20200 are accepted. An end at 0 gets no slack.
    if (wanted < low - 0.01 * std::fabs(low) || wanted > high + 0.01 * std::fabs(high)) {
        co_return errorMessageText("Target " + jsonEscaped(displayValue) + " is outside parameter range [" +
                                   DeviceTools::shortestDecimal(low) + "..." + DeviceTools::shortestDecimal(high) +
                                   "]");
    }
    // Some parameters show smaller numbers as the raw value grows, so the direction is taken from
    // the two ends and used for each move below.
    const bool rising = *firstDisplay <= *lastDisplay;

    // Halves never overflow where a sum of two large bounds would.
    double lo = *rawMin;
    double hi = *rawMax;
    // With a raw range of 0 to 1 the first probe is 0.5. If the value must go up, 0.75 follows,
    // then 0.875 or 0.625.
    double probe = lo * 0.5 + hi * 0.5;
    int count = 0;
    double resultValue = probe;
    std::string resultText;
    bool reached = false;
    while (true) {
        Json probeParams = base;
        probeParams["parameter_index"] = parameterIndex;
        probeParams["value"] = probe;
        const Json reply = co_await client->sendCommand("set_device_parameter", std::move(probeParams));
        const std::string* text = jsonStringField(reply, "display_value");
        // A reply without display text ends the search before the result is updated, so the answer
        // keeps the last probe that was confirmed. If this is the first probe, the text stays
        // empty.
        if (!text) break;
        resultValue = probe;
        resultText = *text;
        const std::optional<ParsedDisplayValue> shown = parseDisplayValue(*text);
        // The text cannot be compared with the target, but it has already been recorded, so the
        // answer still shows it and is marked "approximate".
        if (!shown) break;
        // The error is relative to the target: for 500 a shown value less than 2.5 away is
        // accepted. The floor of 0.001 avoids a division by zero for a target of 0, where the
        // difference must stay below 0.000005.
        const double scale = std::fabs(wanted) <= 0.001 ? 0.001 : std::fabs(wanted);
        if (std::fabs(shown->number - wanted) / scale < 0.005) {
            reached = true;
            break;
        }
        // If the shown number falls as the raw value rises and 300 is wanted while 400 is shown,
        // the raw value has to go up.
        const bool moveUp = rising ? wanted > shown->number : wanted < shown->number;
        if (moveUp) lo = probe;
        else hi = probe;
        // Ends the search after seven probes, which limits both the waiting and the changes made
        // to the live device.
        if (++count >= 7) break;
        probe = lo * 0.5 + hi * 0.5;
    }
    Json result = Json::object();
    // "approximate" covers each early end: no display text, unreadable text, or seven probes
    // without coming close enough.
    result["status"] = reached ? "success" : "approximate";
    result["parameter_index"] = parameterIndex;
    result["value"] = resultValue;
    result["display_value"] = resultText;
    result["calibration_method"] = "binary_search";
    result["requested_display_value"] = displayValue;
    co_return ToolRegistry::toJSON(result);
}

// Checks all arguments before the first command, then reads the device and only then changes it. A
// wrong name or index is therefore answered with an error before any parameter has been touched.
QCoro::Task<std::string> setDeviceParameter(std::shared_ptr<const ToolContext> context, Json args) {
    const auto track = ToolRegistry::resolveTrackType(args, Use::change);
    const std::int64_t deviceIndex = ToolRegistry::requireIndex(args, "device_index", "device", Use::change);
    const std::optional<double> value = ToolRegistry::optionalDouble(args, "value");
    const std::optional<std::string> displayValue = stringArg(args, "display_value");
    const std::optional<std::string> parameterName = stringArg(args, "parameter_name");
    const std::optional<std::int64_t> requestedIndex =
        ToolRegistry::optionalIndex(args, "parameter_index", "parameter", Use::change);
    // Either key names the value (and the parameter): one given without a reading is
    // no absence, and is refused as what it is.
    if (!value && !displayValue) {
        if (ToolRegistry::arg(args, "value"))
            ToolRegistry::refuseRequired(args, "value", "must be a raw value (a number)");
        if (ToolRegistry::arg(args, "display_value"))
            ToolRegistry::refuseRequired(args, "display_value", "must be a display text such as '500 Hz'");
        throw ToolError::missingParameter("value or display_value");
    }
    if (!requestedIndex && !parameterName) {
        if (ToolRegistry::arg(args, "parameter_name"))
            ToolRegistry::refuseRequired(args, "parameter_name", "must be a parameter's name");
        throw ToolError::missingParameter("parameter_index or parameter_name");
    }

    const std::shared_ptr<AbletonTransport> client = context->client;
    const Json base = baseParams(track, deviceIndex, args, Use::change);
    // This reading supplies the names to search, the indexes that exist and the device class for
    // the calibration.
    const Json device = co_await client->sendCommand("get_device_parameters", base);
    const Json* parameters = jsonObjectArray(device, "parameters");
    if (!parameters)
        co_return errorMessageText("No parameters returned for device_index " + std::to_string(deviceIndex));
    // Points into `device`, which must stay unchanged and alive for as long as the pointer is
    // used.
    const std::string* deviceClass = jsonStringField(device, "device_class");
    const std::vector<ParameterEntry> entries = parameterEntries(*parameters);

    // A given index wins over a name; the name is searched only when there is no index.
    std::optional<std::int64_t> chosen = requestedIndex;
    if (!chosen) {
        chosen = indexByName(entries, *parameterName);
        if (!chosen) {
            // Names the parameters the device does have, so the caller can correct the request
            // without another reading.
            std::string available;
            for (const ParameterEntry& e : entries) {
                if (!e.name) continue;
                if (!available.empty()) available += ", ";
                available += *e.name;
            }
            co_return errorMessageText("Parameter '" + jsonEscaped(*parameterName) +
                                       "' not found. Available: " + jsonEscaped(available));
        }
    }
    const std::int64_t index = *chosen;
    // Compares with the indexes the device reported, not with the length of the list, so gaps in
    // the numbering are respected.
    const bool present = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.index == index; });
    if (!present) {
        co_return errorMessageText("Parameter index " + std::to_string(index) +
                                   " is not present in the current device state");
    }

    Json params = base;
    params["parameter_index"] = index;
    // When both a raw value and a display text are given, the raw value is used and no conversion
    // takes place.
    if (value) {
        params["value"] = *value;
        co_return co_await ToolRegistry::sendAndFormat(client, "set_device_parameter", std::move(params));
    }

    std::optional<double> raw;
    // Calibrations are filed under the device class, so without one the lookup is skipped and the
    // bisection does the work.
    if (deviceClass) {
        raw = DeviceTools::resolveDisplayValueViaCalibration(calibrationsOf(*context), *displayValue, *deviceClass,
                                                             parameterName);
    }
    // An empty result means that no calibration applied. The bisection gets `base` without a
    // value, because it adds its own for each probe.
    if (!raw) co_return co_await binarySearchForDisplayValue(client, *displayValue, index, base);

    params["value"] = *raw;
    const Json reply = co_await client->sendCommand("set_device_parameter", std::move(params));
    // Normalizing may give something that is not an object, and so may the reply itself. The two
    // fallbacks make sure that the keys below are added to an object.
    Json result = ToolRegistry::normalizeToolResult(reply, "set_device_parameter");
    if (!result.is_object()) result = reply;
    if (!result.is_object()) result = Json::object();
    result["calibration_method"] = "calibrated";
    result["requested_display_value"] = *displayValue;
    co_return ToolRegistry::toJSON(result);
}

// ----- Racks, lists, loading by URI, deletion -----

QCoro::Task<std::string> getRackContents(std::shared_ptr<const ToolContext> context, Json args) {
    const auto track = ToolRegistry::resolveTrackType(args, Use::read);
    const std::int64_t deviceIndex = ToolRegistry::requireInt(args, "device_index");
    // Whether a chain was named selects the command: without one the chains of the Rack are
    // listed, with one the devices inside that chain.
    const std::optional<std::int64_t> chain = ToolRegistry::optionalInt(args, "chain_index");
    Json params = track.params();
    params["device_index"] = deviceIndex;
    if (!chain) co_return co_await ToolRegistry::sendAndFormat(context->client, "get_device_chains", std::move(params));
    params["chain_index"] = *chain;
    co_return co_await ToolRegistry::sendAndFormat(context->client, "get_chain_devices", std::move(params));
}

QCoro::Task<std::string> listDevices(std::shared_ptr<const ToolContext> context, Json args) {
    // Comparing the optional with true treats both "false" and a missing argument as no. When it
    // is true, the track arguments are not read at all.
    if (ToolRegistry::optionalBool(args, "all_tracks") == true)
        co_return co_await ToolRegistry::sendAndFormat(context->client, "get_all_track_devices");
    ToolRegistry::ResolvedTrack track;
    // The selected track is used only when both keys are missing. If either is given, the request
    // names a track and is resolved from the arguments.
    if (!ToolRegistry::arg(args, "track_index") && !ToolRegistry::arg(args, "track_type")) {
        track = co_await ToolRegistry::resolveSelectedTrackType(context->client);
    } else {
        track = ToolRegistry::resolveTrackType(args, Use::read);
    }
    co_return co_await ToolRegistry::sendAndFormat(context->client, "get_track_devices", track.params());
}

// The URI is passed on as given, without a look at the browser cache. A track is resolved for a
// change, which is why the schema marks track_index as required.
QCoro::Task<std::string> loadDeviceToTrack(std::shared_ptr<const ToolContext> context, Json args) {
    const auto track = ToolRegistry::resolveTrackType(args, Use::change);
    const std::string uri = ToolRegistry::requireString(args, "item_uri");
    Json params = track.params();
    params["item_uri"] = uri;
    co_return co_await ToolRegistry::sendAndFormat(context->client, "load_device_to_track", std::move(params));
}

// The index refers to the device list at the moment of the call, so a caller that deletes several
// devices must expect the later ones to move up.
QCoro::Task<std::string> deleteDevice(std::shared_ptr<const ToolContext> context, Json args) {
    const auto track = ToolRegistry::resolveTrackType(args, Use::change);
    const std::int64_t deviceIndex = ToolRegistry::requireIndex(args, "device_index", "device", Use::change);
    Json params = track.params();
    params["device_index"] = deviceIndex;
    co_return co_await ToolRegistry::sendAndFormat(context->client, "delete_device", std::move(params));
}

// ----- loading by name -----

std::string failedLoad(const std::string& itemName, const Json& reply) {
    // Uses the script's own error text when there is one, so the cause is not lost behind the
    // general sentence.
    const std::string* error = jsonStringField(reply, "error");
    return "Failed to load " + itemName + ": " + (error ? *error : std::string("unknown error"));
}

// What differs between the kinds of device, so that one search routine can serve them all.
struct Loader {
    const char* kind;  // in the not-found texts: "instrument", "MIDI effect", "audio effect"
    const char* plural;
    // A pointer to the cache method that searches this kind; findItem calls it on the cache it was
    // given.
    QCoro::Task<std::optional<BrowserCache::BrowserItem>> (BrowserCache::*lookup)(std::string);
};

// Searches the kind's own category first and the plug-ins second, so a matching built-in item
// wins. The cache is held by value to stay alive during both waits. The loader is a reference and
// must outlive the task, which the constants below do.
QCoro::Task<std::optional<BrowserCache::BrowserItem>> findItem(std::shared_ptr<BrowserCache> cache,
                                                               const Loader& loader, std::string name) {
    std::optional<BrowserCache::BrowserItem> item = co_await (cache.get()->*loader.lookup)(name);
    if (!item) item = co_await cache->getPlugin(name);
    co_return item;
}

// Only words for the reader change with the kind. The text points to search_devices with the same
// name, so that the next call is clear.
std::string notFound(const Loader& loader, const std::string& name) {
    return std::string("Error: No ") + loader.kind + " found matching '" + name + "'.\nTry search_devices(query: '" +
           name + "') to see available " + loader.plural + " across all categories including third-party plug-ins.";
}

const Loader instrumentLoader{"instrument", "instruments", &BrowserCache::getInstrument};
const Loader midiEffectLoader{"MIDI effect", "MIDI effects", &BrowserCache::getMidiEffect};
const Loader audioEffectLoader{"audio effect", "effects", &BrowserCache::getAudioEffect};

// Instruments and MIDI effects go to a regular track, the first one by default.
QCoro::Task<std::string> loadOntoTrack(std::shared_ptr<const ToolContext> context, Json args, const Loader& loader,
                                       bool checkRack) {
    const std::int64_t trackIndex = ToolRegistry::resolveTrackType(args, Use::changeWithDefault).trackIndex;
    // The name is required before the cache is asked for, so a request without one is refused for
    // that reason and not for a missing cache.
    const std::string name = ToolRegistry::requireString(args, "name");
    const std::optional<BrowserCache::BrowserItem> item = co_await findItem(browserCacheOf(*context), loader, name);
    if (!item) co_return notFound(loader, name);

    const std::shared_ptr<AbletonTransport> client = context->client;
    Json params = Json::object();
    params["track_type"] = "track";
    params["track_index"] = trackIndex;
    params["item_uri"] = item->uri;
    const Json reply = co_await client->sendCommand("load_device_to_track", std::move(params));
    // Success has to be stated by the reply: a missing "loaded" or one that is not true counts as
    // a failed load.
    if (!jsonIsTrue(reply, "loaded")) co_return failedLoad(item->name, reply);

    const std::string number = std::to_string(static_cast<long long>(trackIndex) + 1);
    const std::string lowered = lowercasedUtf8(item->name);
    // Only an item with "rack" in its name can get the warning about an empty container, so other
    // loads cost no second command.
    if (checkRack && lowered.find("rack") != std::string::npos) {
        // Stays empty when the question about the chains fails, and the answer is then the plain
        // "Loaded" text.
        std::optional<Json> chains;
        try {
            Json chainParams = Json::object();
            chainParams["track_type"] = "track";
            chainParams["track_index"] = trackIndex;
            chainParams["device_index"] = 0;
            chains = co_await client->sendCommand("get_device_chains", std::move(chainParams));
        } catch (...) {
            // Only a refinement of the answer: the load itself succeeded.
        }
        // The warning needs a proven zero. If the reply has no chain count, or one that is not an
        // integer, the Rack is not called empty.
        const bool empty = chains && chains->is_object() && chains->contains("chain_count") &&
                           (*chains)["chain_count"].is_number_integer() && jsonToInt((*chains)["chain_count"]) == 0;
        if (empty) {
            std::string text = "Warning: Loaded " + item->name + " on track " + number +
                               " (empty container, 0 chains \u2014 no sounds yet). ";
            // The lowercased name is compared, so the spelling in the browser does not matter.
            // Only a Drum Rack gets the advice about load_drum_kit.
            if (lowered.find("drum rack") != std::string::npos) {
                text += "Next steps: Use load_drum_kit to load a kit preset into it, or search_devices(query: \"drum "
                        "kit\") or search_devices(query: \"808\") to find a preset with sounds already loaded and use "
                        "load_instrument with that name.";
            } else {
                text += "Next steps: Use search_devices to find presets to load into this rack, or load_instrument "
                        "with a specific preset name.";
            }
            co_return text;
        }
    }
    co_return "Loaded " + item->name + " on track " + number;
}

// An Auto Filter already on the track, when one was asked for: (index, name).
QCoro::Task<std::optional<std::pair<std::int64_t, std::string>>> existingAutoFilterDevice(
    std::shared_ptr<AbletonTransport> client, ToolRegistry::ResolvedTrack track, std::string requestedName,
    std::string resolvedName) {
    // Both names are tested, because the request may be a loose spelling while the cache returns
    // the full name. When neither fits, no command is sent and the load goes on as usual.
    if (!DeviceTools::isAutoFilterFamilyName(requestedName) && !DeviceTools::isAutoFilterFamilyName(resolvedName))
        co_return std::nullopt;
    Json reply;
    // This check only avoids a duplicate, so a failure to list the devices counts as "none found"
    // and does not stop the load.
    try {
        reply = co_await client->sendCommand("get_track_devices", track.params());
    } catch (...) {
        co_return std::nullopt;
    }
    const Json* devices = jsonObjectArray(reply, "devices");
    if (!devices) co_return std::nullopt;
    for (const Json& device : *devices) {
        // The first Auto Filter in list order is the one reused; later ones are not looked at.
        if (!DeviceTools::isAutoFilterFamilyDevice(device)) continue;
        // Takes "index", then "device_index", and stays at 0 when the reply has neither as an
        // integer.
        std::int64_t index = 0;
        if (auto i = device.find("index"); i != device.end() && i->is_number_integer())
            index = jsonToInt(*i).value_or(0);
        else if (auto d = device.find("device_index"); d != device.end() && d->is_number_integer())
            index = jsonToInt(*d).value_or(0);
        const std::string* name = jsonStringField(device, "name");
        co_return std::pair{index, name ? *name : std::string("Auto Filter")};
    }
    co_return std::nullopt;
}

// Audio effects go to regular, return and master tracks; without a track number,
// to the first track of the type given (a regular one by default), never the
// master unless it is asked for.
QCoro::Task<std::string> loadAudioEffect(std::shared_ptr<const ToolContext> context, Json args) {
    ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args, Use::changeWithDefault);
    // Tells a master that came from the default apart from one the caller named. Without a track
    // number and without track_type "master", the target becomes the first regular track, index 0,
    // shown as "track 1".
    if (!ToolRegistry::optionalInt(args, "track_index") && track.trackType == "master") {
        auto type = args.find("track_type");
        const bool askedForMaster = type != args.end() && type->is_string() && *type == "master";
        if (!askedForMaster) track = {"track", 0};
    }
    const std::string name = ToolRegistry::requireString(args, "name");
    const std::optional<BrowserCache::BrowserItem> item =
        co_await findItem(browserCacheOf(*context), audioEffectLoader, name);
    if (!item) co_return notFound(audioEffectLoader, name);

    const std::shared_ptr<AbletonTransport> client = context->client;
    const std::string label = displayTrackLabel(track.trackType, track.trackIndex);
    // Looked up after the item is found, since the resolved name takes part in the test, and
    // before the load, which would add the duplicate.
    const auto existing = co_await existingAutoFilterDevice(client, track, name, item->name);
    if (existing) {
        Json reuse = Json::object();
        // "loaded" is true although nothing was added, so a caller that tests only this key goes
        // on; "newly_loaded" and "reused_existing" tell the difference.
        reuse["loaded"] = true;
        reuse["newly_loaded"] = false;
        reuse["reused_existing"] = true;
        reuse["already_present"] = true;
        reuse["item_name"] = item->name;
        reuse["device_name"] = existing->second;
        reuse["device_index"] = existing->first;
        reuse["track_type"] = track.trackType;
        // Goes back to the numbering of the tool's arguments, where 0 is the master: the internal
        // index 2 is given as 3. The caller can pass it straight into the next call.
        reuse["track_index"] = track.trackType == "master" ? 0 : track.trackIndex + 1;
        reuse["track_label"] = label;
        reuse["message"] = existing->second + " already exists on " + label + "; reusing device_index " +
                           std::to_string(static_cast<long long>(existing->first)) + " instead of adding a redundant " +
                           item->name + ".";
        co_return ToolRegistry::toJSON(reuse);
    }

    Json params = track.params();
    params["item_uri"] = item->uri;
    const Json reply = co_await client->sendCommand("load_device_to_track", std::move(params));
    // Tested before "loaded", because a reply may carry both. The full reply is passed on then, so
    // the answer does not claim a new load.
    if (jsonIsTrue(reply, "already_present"))
        co_return ToolRegistry::toJSON(ToolRegistry::normalizeToolResult(reply, "load_device_to_track"));
    if (jsonIsTrue(reply, "loaded")) co_return "Loaded " + item->name + " on " + label;
    co_return failedLoad(item->name, reply);
}

QCoro::Task<std::string> loadDevice(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string category = ToolRegistry::requireString(args, "category");
    // The category is compared exactly, without the aliases that search_devices accepts. Only
    // instruments ask for the check of empty Racks.
    if (category == "instrument") co_return co_await loadOntoTrack(context, std::move(args), instrumentLoader, true);
    if (category == "audio_effect") co_return co_await loadAudioEffect(context, std::move(args));
    if (category == "midi_effect") co_return co_await loadOntoTrack(context, std::move(args), midiEffectLoader, false);
    throw ToolError::invalidParameter("category", "must be 'instrument', 'audio_effect', or 'midi_effect'");
}

// ----- search and invalidation -----

QCoro::Task<std::string> searchDevices(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string query = ToolRegistry::requireString(args, "query");
    const std::int64_t limit = ToolRegistry::optionalInt(args, "limit").value_or(10);
    std::optional<std::string> category;
    if (const Json* given = ToolRegistry::arg(args, "category"); given && given->is_string()) {
        // An unknown category is refused here. Passing it on as "no category" would search
        // everything and hide the mistake.
        category = DeviceTools::normalizeDeviceCategory(given->get_ref<const std::string&>());
        if (!category) {
            co_return "Error: Invalid category '" + given->get<std::string>() +
                "'. Valid categories are: audio_effects, instruments, midi_effects, plugins. Omit the category "
                "parameter to search all.";
        }
    }
    const std::shared_ptr<BrowserCache> cache = browserCacheOf(*context);
    const std::vector<BrowserCache::BrowserItem> items = co_await cache->search(query, category, limit);
    // The message names the normalized category, so after a search for "synth" the user reads
    // "instruments", the category that was really searched.
    if (items.empty()) {
        std::string text = "No devices found matching '" + query + "'";
        if (category) text += " in category '" + *category + "'";
        co_return text + ".";
    }
    std::string text = "Found " + std::to_string(items.size()) + " device(s) matching '" + query + "':\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Entries are numbered from 1 for the reader. The URI is shown because
        // load_device_to_track needs it.
        text += "\n" + std::to_string(i + 1) + ". " + items[i].name + "\n   URI: " + items[i].uri;
        if (!items[i].isLoadable)
            text += "\n   [CONTAINER] Empty device \u2014 loads with no sounds. Load drum kits or presets into it "
                    "afterward.";
    }
    co_return text;
}

QCoro::Task<std::string> invalidateBrowserCache(std::shared_ptr<const ToolContext> context, Json) {
    // Only marks the cache; the tool answers without waiting for a rebuild.
    browserCacheOf(*context)->invalidate();
    co_return "Browser cache invalidated. Next search_devices call will rebuild the cache from Ableton's browser.";
}

}  // namespace

void registerDeviceTools(ToolRegistry& registry, const ToolContext&) {
    // The parameters shared by several tools are described once here and copied into each schema,
    // so their wording stays the same across tools.
    const ToolParam trackIndex{"track_index", "integer", trackIndexDescription, false, std::nullopt};
    // A change names its track, the master too (0): left out, it would act on the
    // master by default, so the schema says what the handler requires.
    ToolParam changedTrackIndex = trackIndex;
    changedTrackIndex.required = true;
    const ToolParam trackType{"track_type", "string", trackTypeDescription, false, std::nullopt};
    const ToolParam deviceIndex{"device_index", "integer", "0-based device index", true, std::nullopt};
    const ToolParam chainIndex{"chain_index", "integer", "Chain index in Rack (optional)", false, std::nullopt};
    const ToolParam chainDeviceIndex{"chain_device_index", "integer", "Device index in chain (optional)", false,
                                     std::nullopt};

    registry.registerTool({"get_device_parameters",
                           "Read device parameter values (knobs/sliders).",
                           "device",
                           {deviceIndex, trackIndex, trackType, chainIndex, chainDeviceIndex},
                           registry.handler(getDeviceParameters)});
    // The schema cannot express "one of these two", so the name and index, and the raw and display
    // values, are all optional here. setDeviceParameter enforces that one of each pair is present.
    registry.registerTool(
        {"set_device_parameter",
         "Set a device parameter by raw value, display value (e.g. '500 Hz'), or both. First call "
         "get_device_parameters on the same device to preserve its current mix decisions. Calibrated devices resolve "
         "instantly; uncalibrated use binary search.",
         "device",
         {deviceIndex,
          {"parameter_index", "integer", "From get_device_parameters. Alternative to parameter_name", false,
           std::nullopt},
          {"parameter_name", "string", "Alternative to parameter_index", false, std::nullopt},
          {"value", "number", "Raw value. If omitted, display_value is required", false, std::nullopt},
          {"display_value", "string", "Human-readable value (e.g. '500 Hz', '-12.5 dB'). Auto-converted to raw", false,
           std::nullopt},
          changedTrackIndex,
          trackType,
          chainIndex,
          chainDeviceIndex},
         registry.handler(setDeviceParameter)});
    registry.registerTool(
        {"get_rack_contents",
         "Inspect a Rack device. Omit chain_index to list the Rack's chains; supply chain_index to "
         "list the devices inside that chain.",
         "device",
         {{"device_index", "integer", "0-based Rack device index", true, std::nullopt},
          {"chain_index", "integer",
           "0-based chain index. Omit to list the Rack's chains instead of one chain's devices.", false, std::nullopt},
          trackIndex,
          trackType},
         registry.handler(getRackContents)});
    registry.registerTool(
        {"list_devices",
         "List devices on a track (defaults to the currently selected track). Pass all_tracks=true to get devices on "
         "every track \u2014 including returns and master \u2014 in one call.",
         "device",
         {{"all_tracks", "boolean", "List devices on all tracks at once. Ignores track_index/track_type.", false,
           std::nullopt},
          trackIndex,
          trackType},
         registry.handler(listDevices)});
    registry.registerTool(
        {"load_device_to_track",
         "Load instrument/effect onto a track by URI.",
         "device",
         {{"item_uri", "string", "Browser URI of the device", true, std::nullopt}, changedTrackIndex, trackType},
         registry.handler(loadDeviceToTrack)});
    registry.registerTool({"delete_device",
                           "Remove a device from a track.",
                           "device",
                           {deviceIndex, changedTrackIndex, trackType},
                           registry.handler(deleteDevice)});
    // The three category values must match the strings that loadDevice compares. The track number
    // is optional here, unlike in load_device_to_track, because a load by name falls back to the
    // first track.
    registry.registerTool(
        {"load_device",
         "Load an instrument or effect by name with fuzzy matching, including third-party VST/AU. category: "
         "'instrument', 'audio_effect', or 'midi_effect'. If nothing matches, use search_devices to find the exact "
         "name.",
         "device",
         {{"category", "string", "What kind of device to load", true,
           std::vector<std::string>{"instrument", "audio_effect", "midi_effect"}},
          {"name", "string", "Device name (fuzzy matched)", true, std::nullopt},
          {"track_index", "integer", "Target track. 1+=tracks; 0=Master and returns apply to audio_effect only", false,
           std::nullopt},
          {"track_type", "string",
           "'track' (default), 'master', or 'return'. Only audio_effect supports master/return.", false, std::nullopt}},
         registry.handler(loadDevice)});
    // Only the four main category names are offered, though the handler also understands the
    // aliases of normalizeDeviceCategory. The default of 10 in the text must match the one in
    // searchDevices.
    registry.registerTool(
        {"search_devices",
         "Search for devices and plug-ins by name, including third-party VST/AU. Use when semantic load tools don't "
         "find what you need.",
         "device",
         {{"query", "string", "Search query", true, std::nullopt},
          {"category", "string", "'audio_effects', 'instruments', 'midi_effects', or 'plugins'. Omit to search all",
           false, std::vector<std::string>{"audio_effects", "instruments", "midi_effects", "plugins"}},
          {"limit", "integer", "Max results (default 10)", false, std::nullopt}},
         registry.handler(searchDevices)});
    registry.registerTool({"invalidate_browser_cache",
                           "Force rebuild of the device browser cache. Use after installing new plug-ins.",
                           "device",
                           {},
                           registry.handler(invalidateBrowserCache)});
}

}  // namespace melko
