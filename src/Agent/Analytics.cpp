#include "Agent/Analytics.h"

#include <array>

namespace melko {

std::string rawValue(ProductAnalyticsMode mode) {
    return mode == ProductAnalyticsMode::advanced ? "advanced" : "standard";
}

std::string rawValue(ProductAnalyticsProvider provider) {
    switch (provider) {
    case ProductAnalyticsProvider::dezeda: return "dezeda";
    case ProductAnalyticsProvider::openrouter: return "openrouter";
    case ProductAnalyticsProvider::lmStudio: return "lm_studio";
    }
    return "dezeda";
}

std::string rawValue(ProductAnalyticsToolSurface surface) {
    return surface == ProductAnalyticsToolSurface::chat ? "chat" : "direct_command";
}

std::string rawValue(ProductAnalyticsLatencyBucket bucket) {
    switch (bucket) {
    case ProductAnalyticsLatencyBucket::underOneSecond: return "under_1s";
    case ProductAnalyticsLatencyBucket::oneToFiveSeconds: return "1_to_5s";
    case ProductAnalyticsLatencyBucket::fiveToFifteenSeconds: return "5_to_15s";
    case ProductAnalyticsLatencyBucket::overFifteenSeconds: return "over_15s";
    }
    return "over_15s";
}

ProductAnalyticsLatencyBucket latencyBucket(std::int64_t milliseconds) {
    if (milliseconds < 1000) return ProductAnalyticsLatencyBucket::underOneSecond;
    if (milliseconds < 5000) return ProductAnalyticsLatencyBucket::oneToFiveSeconds;
    if (milliseconds < 15000) return ProductAnalyticsLatencyBucket::fiveToFifteenSeconds;
    return ProductAnalyticsLatencyBucket::overFifteenSeconds;
}

ProductAnalyticsProvider analyticsProvider(ModelProvider provider) {
    switch (provider) {
    case ModelProvider::openRouter: return ProductAnalyticsProvider::openrouter;
    case ModelProvider::lmStudio: return ProductAnalyticsProvider::lmStudio;
    case ModelProvider::dezeda: return ProductAnalyticsProvider::dezeda;
    }
    return ProductAnalyticsProvider::dezeda;
}

std::string analyticsToolCategory(std::string_view categoryName) {
    static constexpr std::array<std::string_view, 16> categories = {
        "advanced", "arrangement", "audio", "browser", "clip",  "core",      "create", "device",
        "edit",     "options",     "scene", "session", "track", "transport", "view",   "other"};
    for (auto c : categories)
        if (c == categoryName) return std::string(c);
    return "other";
}

std::string ProductAnalyticsEvent::wireName() const {
    switch (kind) {
    case Kind::chatMessageSent: return "chat_message_sent";
    case Kind::toolExecuted: return "tool_executed";
    case Kind::toolError: return "tool_error";
    }
    return "chat_message_sent";
}

Analytics& Analytics::shared() {
    static Analytics instance;
    return instance;
}

void Analytics::track(const ProductAnalyticsEvent& event) {
    if (m_observer) m_observer(event);
}

}  // namespace melko
