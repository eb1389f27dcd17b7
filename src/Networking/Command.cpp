#include "Networking/Command.h"

#include <QUuid>

#include "Support/CodingError.h"

namespace melko {

std::string Command::line() const {
    if (params && !params->is_null()) {
        if (!params->is_object()) throw EncodingError("Command params must be a JSON object");
        checkWritable(*params);
    }
    Json json;
    to_json(json, *this);
    std::string text = jsonWireText(json);
    text += '\n';
    return text;
}

std::string Command::makeId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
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
