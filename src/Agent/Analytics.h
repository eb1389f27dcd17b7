#pragma once
// Usage events and the one entry point that takes them. Nothing is sent yet: the
// sending client comes with the analytics work; until then track() only hands the
// event to an observer, when one is installed (tests).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Agent/ModelProvider.h"
#include "Platform/DAW.h"

namespace melko {

enum class ProductAnalyticsMode { standard, advanced };
enum class ProductAnalyticsProvider { dezeda, openrouter, lmStudio };
enum class ProductAnalyticsToolSurface { chat, directCommand };
enum class ProductAnalyticsLatencyBucket { underOneSecond, oneToFiveSeconds, fiveToFifteenSeconds, overFifteenSeconds };

std::string rawValue(ProductAnalyticsMode mode);
std::string rawValue(ProductAnalyticsProvider provider);
std::string rawValue(ProductAnalyticsToolSurface surface);
std::string rawValue(ProductAnalyticsLatencyBucket bucket);

ProductAnalyticsLatencyBucket latencyBucket(std::int64_t milliseconds);
ProductAnalyticsProvider analyticsProvider(ModelProvider provider);
// The category of a tool category name; "other" for one outside the vocabulary.
std::string analyticsToolCategory(std::string_view categoryName);

struct ProductAnalyticsEvent {
    enum class Kind { chatMessageSent, toolExecuted, toolError };
    Kind kind = Kind::chatMessageSent;
    // toolExecuted and toolError only.
    std::string tool;
    std::string category;
    DAW daw = DAW::ableton;
    ProductAnalyticsMode mode = ProductAnalyticsMode::standard;
    std::optional<ProductAnalyticsProvider> provider;
    ProductAnalyticsToolSurface surface = ProductAnalyticsToolSurface::chat;
    ProductAnalyticsLatencyBucket latency = ProductAnalyticsLatencyBucket::underOneSecond;

    // "chat_message_sent", "tool_executed", "tool_error".
    std::string wireName() const;
};

class Analytics {
public:
    static Analytics& shared();

    // Returns at once and never fails.
    void track(const ProductAnalyticsEvent& event);

    using Observer = std::function<void(const ProductAnalyticsEvent&)>;
    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    Observer m_observer;
};

}  // namespace melko
