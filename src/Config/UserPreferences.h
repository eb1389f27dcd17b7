#pragma once
// The user's musical habits, read from ~/.config/melko/preferences.json, which the
// user edits by hand; the program never writes it.

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "Support/Json.h"

namespace melko {

struct UserPreferences {
    std::optional<std::string> genreOverride;
    std::vector<std::string> preferredSounds;
    std::vector<std::string> commonKeys;
    std::optional<std::string> productionStyle;
    std::vector<std::string> notes;

    static UserPreferences empty() { return {}; }
    static QString storagePath();

    // Never fails: anything unreadable gives `empty()`. Read afresh at every call.
    static UserPreferences load(const std::optional<QString>& path = std::nullopt);

    // Decoding; none when a required list is missing or a value has the wrong type.
    static std::optional<UserPreferences> fromJson(const Json& object);
    Json toJson() const;

    bool operator==(const UserPreferences&) const = default;
};

}  // namespace melko
