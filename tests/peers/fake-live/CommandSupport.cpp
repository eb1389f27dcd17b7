#include "CommandSupport.h"

namespace melko::fakelive {

long long intParam(const Json& params, const char* key, long long fallback) {
    if (params.is_object()) {
        const auto it = params.find(key);
        if (it != params.end()) {
            if (auto value = jsonToInt(*it)) return *value;
            throw CommandError("INVALID_PARAMETER", std::string(key) + " must be an integer");
        }
    }
    return fallback;
}

long long requireInt(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key))
        throw CommandError("MISSING_PARAMETER", std::string("Missing parameter: ") + key);
    return intParam(params, key, 0);
}

std::string stringParam(const Json& params, const char* key, const std::string& fallback) {
    if (params.is_object()) {
        const auto it = params.find(key);
        if (it != params.end()) {
            if (!it->is_string()) throw CommandError("INVALID_PARAMETER", std::string(key) + " must be a string");
            return it->get<std::string>();
        }
    }
    return fallback;
}

double requireDouble(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key))
        throw CommandError("MISSING_PARAMETER", std::string("Missing parameter: ") + key);
    if (auto value = jsonToDouble(params.at(key))) return *value;
    throw CommandError("INVALID_PARAMETER", std::string(key) + " must be a number");
}

bool requireBool(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key))
        throw CommandError("MISSING_PARAMETER", std::string("Missing parameter: ") + key);
    const Json& value = params.at(key);
    if (!value.is_boolean()) throw CommandError("INVALID_PARAMETER", std::string(key) + " must be a boolean");
    return value.get<bool>();
}

LiveTrack& addressedTrack(FakeLive& live, const Json& params) {
    const std::string type = stringParam(params, "track_type", "track");
    const long long index = type == "master" ? 0 : requireInt(params, "track_index");
    LiveTrack* track = live.set().track(type, index);
    if (!track)
        throw CommandError("INVALID_TRACK_INDEX", "Track index " + std::to_string(index) + " out of range",
                           "Call get_session_info to list the tracks");
    return *track;
}

}  // namespace melko::fakelive
