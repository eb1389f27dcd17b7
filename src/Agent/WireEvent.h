#pragma once
// Analytics events as the product service receives them: one record per event
// and the batch that carries them.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Agent/ProductAnalyticsEvent.h"
#include "Support/Json.h"

namespace melko {

struct WireContext {
    std::string anonymousID;
    std::string sessionID;
    std::string appVersion;
    std::string osVersion;
    ProductAnalyticsPlatform platform = ProductAnalyticsPlatform::macos;
};

// A bare JSON string or Boolean.
using WireProperty = std::variant<std::string, bool>;

struct WireEvent {
    std::string name;
    std::string anonymousID;
    std::string sessionID;
    std::optional<std::string> page;  // screen_viewed only
    std::string appVersion;
    std::string osVersion;
    std::map<std::string, WireProperty> properties;

    // None for a tool event whose tool name breaks isSafeIdentifier.
    static std::optional<WireEvent> make(const ProductAnalyticsEvent& event, const WireContext& context);
    // 1 to 64 bytes of a-z, 0-9 and "_", starting with a letter.
    static bool isSafeIdentifier(std::string_view name);

    Json toJson() const;
};

struct WireBatch {
    std::string source = "app";
    int schemaVersion = 1;
    std::vector<WireEvent> events;

    Json toJson() const;
};

}  // namespace melko
