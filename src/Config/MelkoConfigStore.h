#pragma once
// ~/.config/melko/config.json: one JSON object whose members belong to different
// components, shared by the windowed application and the MCP process. Every
// writer reads the whole object, changes its own members and writes it back, so
// members it does not know survive.

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "Support/Json.h"

namespace melko {

class MelkoConfigStore {
public:
    static QString path();

    // The file's object; empty when missing, unreadable, not JSON or not an object.
    static Json load();
    // The file's object, or none: for a file that is missing (`problem` empty) or
    // cannot be read as an object, `problem` saying why ("config.json could not be
    // read: too many open files"). A reader that acts on a setting being off reads
    // this, so that a file it could not read is not taken as one without it.
    static std::optional<Json> read(QString* problem = nullptr);

    // The member's text when it is present, a string and not empty.
    static std::optional<std::string> string(const std::string& key);

    // Read-change-write under a lock shared by every process of ours, written
    // atomically. A file that exists but does not parse is left for the user to
    // repair: the update fails and writes nothing. `error` says why it failed (a
    // folder that cannot be written, a damaged file, another writer).
    static bool update(const std::function<void(Json& object)>& change, QString* error = nullptr);
};

}  // namespace melko
