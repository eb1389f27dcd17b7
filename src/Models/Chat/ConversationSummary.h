#pragma once
// One conversation's entry in the history index.

#include <cstdint>
#include <optional>
#include <string>

#include <QUuid>

#include "Support/IsoDate.h"
#include "Support/Json.h"

namespace melko {

struct ConversationSummary {
    QUuid id;
    std::string title;
    std::optional<std::string> projectPath;
    WallClockTime createdAt;
    WallClockTime updatedAt;
    std::int64_t messageCount = 0;

    // The project file's name without its extension ("Song" for ".../Song.als").
    std::optional<std::string> projectName() const;

    Json toJson() const;
    // Tolerant: missing keys take their defaults ("Untitled", 0, `now`); a present
    // key of the wrong type or form, or a missing "id", throws DecodingError.
    static ConversationSummary fromJson(const Json& json, WallClockTime now);

    bool operator==(const ConversationSummary&) const = default;
};

}  // namespace melko
