#include "Networking/Command.h"

#include <array>
#include <cstring>

#include <QRandomGenerator>

#include "Support/CodingError.h"

namespace melko {

std::string Command::line() const {
    return line(id, type, params);
}

std::string Command::line(const std::optional<std::string>& id, const std::string& type,
                          const std::optional<Json>& params) {
    const bool withParams = params && !params->is_null();
    if (withParams) {
        if (!params->is_object()) throw EncodingError("Command params must be a JSON object");
        checkWritable(*params);
    }
    // Written straight from the fields, in the sorted order of the keys: the wire
    // form of the object to_json makes, without making it.
    std::string text;
    text.reserve(128);
    JsonWireWriter out(text);
    out.raw('{');
    if (id) {
        out.raw("\"id\":");
        out.string(*id);
        out.raw(',');
    }
    if (withParams) {
        out.raw("\"params\":");
        out.value(*params);
        out.raw(',');
    }
    out.raw("\"type\":");
    out.string(type);
    out.raw("}\n");
    return text;
}

std::string Command::makeId() {
    // A random (version 4) UUID, its 36 characters written here: made and written
    // through QUuid and QString it costs more than the rest of a request. It only
    // has to differ from the ids of the other requests, so the process's seeded
    // generator serves.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::array<quint32, 4> words;
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    std::array<unsigned char, 16> bytes;
    std::memcpy(bytes.data(), words.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

void to_json(Json& json, const Command& command) {
    json = Json::object();
    if (command.id) json["id"] = *command.id;
    json["type"] = command.type;
    if (command.params && !command.params->is_null()) json["params"] = *command.params;
}

void from_json(const Json& json, Command& command) {
    if (!json.is_object()) throw DecodingError("Command: not a JSON object");
    const auto type = json.find("type");
    if (type == json.end() || !type->is_string()) throw DecodingError("Command: missing \"type\"");
    command.type = type->get<std::string>();
    command.id.reset();
    if (const auto id = json.find("id"); id != json.end() && !id->is_null()) {
        if (!id->is_string()) throw DecodingError("Command: \"id\" is not a string");
        command.id = id->get<std::string>();
    }
    command.params.reset();
    if (const auto params = json.find("params"); params != json.end() && !params->is_null()) {
        if (!params->is_object()) throw DecodingError("Command: \"params\" is not an object");
        command.params = readAnyCodable(*params);
    }
}

}  // namespace melko
