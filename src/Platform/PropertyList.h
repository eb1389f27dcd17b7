#pragma once
// XML property lists (Info.plist) read into JSON values: dict -> object, array ->
// array, string/date/data -> string, integer, real, true/false. Binary lists are
// not read. Bounded: files over 1 MiB or nested over 64 levels are refused.

#include <optional>
#include <string>

#include <QByteArray>

#include "Support/Json.h"

namespace melko {

class PropertyList {
public:
    static constexpr qint64 maxBytes = 1024 * 1024;

    // The top-level dictionary, or none when missing, unreadable, damaged or not a dictionary.
    static std::optional<Json> readDictionary(const std::string& path);
    static std::optional<Json> parse(const QByteArray& xml);

    // A string member of a dictionary, or none when absent or of another type.
    static std::optional<std::string> string(const Json& dictionary, const char* key);
};

}  // namespace melko
