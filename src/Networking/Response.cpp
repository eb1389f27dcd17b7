/*
 * Turns a reply line into a Response and then into a result or an exception. decode parses the
 * line, sets aside the parts that may be large, and lets from_json check and fill the rest;
 * interpret then looks at the status. Wrongly shaped replies surface as DecodingError from decode,
 * while well-formed error replies surface as AbletonError from interpret.
 */
#include "Networking/Response.h"

#include "Networking/AbletonError.h"
#include "Support/CodingError.h"

namespace melko {

namespace {

// Absent and null both give no value; any other kind than a string throws, with the key named in
// the message.
std::optional<std::string> optionalString(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw DecodingError(std::string("Response: \"") + key + "\" is not a string");
    return it->get<std::string>();
}

}  // namespace

Response Response::decode(std::string_view line, std::size_t maxBytes) {
    std::string error;
    auto json = parseJson(line, &error, {.maxBytes = maxBytes, .maxDepth = 128});
    if (!json) throw DecodingError("Response: " + error);
    Response response;
    // The result and the id are taken out of the parsed line, not copied.
    std::optional<Json> result;
    std::optional<std::string> id;
    if (json->is_object()) {
        // Only a result of the right kind is taken here. A number or an array stays in the object,
        // so that from_json below rejects it.
        if (const auto it = json->find("result"); it != json->end() && it->is_object()) {
            readAnyCodableInPlace(*it);
            result = std::move(*it);
            json->erase(it);
        }
        if (const auto it = json->find("id"); it != json->end() && it->is_string()) {
            id = std::move(it->get_ref<std::string&>());
            // Erased because the string has been moved from, and from_json would otherwise still
            // find an "id" with unspecified content.
            json->erase(it);
        }
    }
    // Must run before the two parts are put back, since it resets both id and result when it finds
    // neither key.
    from_json(*json, response);
    if (result) response.result = std::move(result);
    if (id) response.id = std::move(id);
    return response;
}

Json Response::interpret() const& {
    // Only the exact status "error" throws; any other string counts as success. A bare
    // {"status":"error"} becomes "UNKNOWN" with "Unknown error".
    if (isError()) {
        throw AbletonError(code.value_or("UNKNOWN"), message.value_or("Unknown error"), guidance,
                           recoverable.value_or(false));
    }
    return result.value_or(Json::object());
}

// Chosen for a temporary or moved Response; it leaves the stored result moved from, so interpret
// such an object once.
Json Response::interpret() && {
    if (isError()) {
        throw AbletonError(code.value_or("UNKNOWN"), message.value_or("Unknown error"), guidance,
                           recoverable.value_or(false));
    }
    return result ? std::move(*result) : Json::object();
}

void to_json(Json& json, const Response& response) {
    json = Json::object();
    if (response.id) json["id"] = *response.id;
    json["status"] = response.status;
    if (response.result) json["result"] = *response.result;
    if (response.code) json["code"] = *response.code;
    if (response.message) json["message"] = *response.message;
    if (response.guidance) json["guidance"] = *response.guidance;
    if (response.recoverable) json["recoverable"] = *response.recoverable;
}

// Every optional field is assigned or reset, so a reused Response keeps nothing from an earlier
// reply. A throw midway leaves the fields already read overwritten: a numeric "code" fails after
// status and id have changed.
void from_json(const Json& json, Response& response) {
    if (!json.is_object()) throw DecodingError("Response: not a JSON object");
    const auto status = json.find("status");
    if (status == json.end() || !status->is_string()) throw DecodingError("Response: missing \"status\"");
    response.status = status->get<std::string>();
    response.id = optionalString(json, "id");
    response.code = optionalString(json, "code");
    response.message = optionalString(json, "message");
    response.guidance = optionalString(json, "guidance");
    response.recoverable.reset();
    if (const auto it = json.find("recoverable"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean()) throw DecodingError("Response: \"recoverable\" is not a boolean");
        response.recoverable = it->get<bool>();
    }
    response.result.reset();
    if (const auto it = json.find("result"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) throw DecodingError("Response: \"result\" is not an object");
        response.result = readAnyCodable(*it);
    }
}

}  // namespace melko
