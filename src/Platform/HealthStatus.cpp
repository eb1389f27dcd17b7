/*
 * Converts a health report to JSON and back. Writing puts in each field under its snake_case key.
 * Reading goes through small helpers that fetch a key, check its kind and throw a DecodingError
 * naming the key, so the first bad key ends the decoding. The version alone may be absent in both
 * directions.
 */
#include "Platform/HealthStatus.h"

#include "Support/CodingError.h"

namespace melko {

namespace {

// An explicit null counts as missing. The result is a reference into the given object, so it must
// not outlive that object.
const Json& required(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) throw DecodingError(std::string("HealthStatus: missing \"") + key + "\"");
    return *it;
}

// The kind is checked before get, so a number such as 1 is refused instead of being read as true.
bool requiredBool(const Json& json, const char* key) {
    const Json& value = required(json, key);
    if (!value.is_boolean()) throw DecodingError(std::string("HealthStatus: \"") + key + "\" is not a boolean");
    return value.get<bool>();
}

std::int64_t requiredInt(const Json& json, const char* key) {
    const auto value = jsonToInt(required(json, key));
    if (!value) throw DecodingError(std::string("HealthStatus: \"") + key + "\" is not an integer");
    return *value;
}

double requiredDouble(const Json& json, const char* key) {
    const auto value = jsonToDouble(required(json, key));
    if (!value) throw DecodingError(std::string("HealthStatus: \"") + key + "\" is not a number");
    return *value;
}

}  // namespace

void to_json(Json& json, const HealthStatus& status) {
    json = Json{{"healthy", status.healthy},
                {"protocol_version", status.protocolVersion},
                {"port", status.port},
                {"uptime_seconds", status.uptimeSeconds},
                {"server_thread_alive", status.serverThreadAlive},
                {"client_count", status.clientCount},
                {"last_heartbeat_age", status.lastHeartbeatAge}};
    // The key is left out when there is no version, not written as null; from_json turns its
    // absence back into an empty optional.
    if (status.version) json["version"] = *status.version;
}

// Fields are assigned as they are read, so after a throw the status may hold a mix of new and
// earlier values.
void from_json(const Json& json, HealthStatus& status) {
    if (!json.is_object()) throw DecodingError("HealthStatus: not a JSON object");
    status.healthy = requiredBool(json, "healthy");
    status.protocolVersion = requiredInt(json, "protocol_version");
    status.port = requiredInt(json, "port");
    status.uptimeSeconds = requiredDouble(json, "uptime_seconds");
    status.serverThreadAlive = requiredBool(json, "server_thread_alive");
    status.clientCount = requiredInt(json, "client_count");
    status.lastHeartbeatAge = requiredDouble(json, "last_heartbeat_age");
    // Cleared first, so that a reused status does not keep the version of an earlier report.
    status.version.reset();
    if (const auto it = json.find("version"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) throw DecodingError("HealthStatus: \"version\" is not a string");
        status.version = it->get<std::string>();
    }
}

}  // namespace melko
