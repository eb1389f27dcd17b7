#pragma once
// The chat pane's texts and choices that depend only on values: the model menu
// and its label, the DAW lock, the transcript header and its feedback, the
// message list's status rail and its pin rules, the status icons of tool rows and
// the table column widths of replies. Pure; tested without a display.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QTimeZone>

#include "Models/Chat/ChatMessage.h"
#include "Models/Chat/ChatTranscript.h"
#include "Models/ModelCatalog.h"

namespace melko {

// ----- header -----
struct ModelMenuEntry {
    std::string group;
    ModelInfo model;
};
std::vector<ModelMenuEntry> availableModelMenuEntries(const std::vector<ModelCatalogGroup>& groups);

struct ModelMenuItemText {
    std::string title;
    std::optional<std::string> systemImage;
    // None: the refresh item.
    std::optional<std::string> modelId;
    bool operator==(const ModelMenuItemText&) const = default;
};
inline constexpr const char* refreshLMStudioModelsTitle = "Refresh LM Studio Models";
std::vector<ModelMenuItemText> modelMenuItems(const std::vector<ModelMenuEntry>& entries,
                                              const std::string& selectedModelId);
std::string selectedModelDisplayName(const std::vector<ModelMenuEntry>& entries, const std::string& selectedModelId);
inline constexpr const char* noModelTitle = "Choose Model";
// What the header's picker names: the model the chat will use. A local server serves
// only the models it lists: the hosted default left selected there names none.
std::string headerModelName(const std::vector<ModelMenuEntry>& entries, const std::string& selectedModelId,
                            bool localServer);
bool dawPillLocked(bool conversationEmpty, bool isProcessing);

// ----- transcript export -----
struct TranscriptHeaderFacts {
    std::string version;
    bool remoteScriptOutdated = false;
    bool vst3Outdated = false;
    std::string model;
};
// Seven lines: title, export time ("yyyy-MM-dd HH:mm:ss" and the zone offset as
// +01:00, or Z at zero), versions, component states, model, a rule of 22 "=".
std::string transcriptHeader(const TranscriptHeaderFacts& facts, std::chrono::system_clock::time_point date,
                             const QTimeZone& zone);
std::string messageCountText(std::int64_t count);

struct TranscriptFeedback {
    std::string title;
    std::string detail;
    std::string badge;
    bool isError = false;
    bool operator==(const TranscriptFeedback&) const = default;
};
TranscriptFeedback copiedFeedback(ChatTranscriptOption option, const ChatTranscript& transcript);
TranscriptFeedback savedFeedback(ChatTranscriptOption option, std::int64_t messageCount, const std::string& fileName);
TranscriptFeedback saveFailedFeedback(const std::string& fileName, const std::string& reason);
std::string savePanelTitle(ChatTranscriptOption option);
std::string savePanelMessage(ChatTranscriptOption option);

// ----- message list -----
enum class RailAccent { accentBright, warning, success, info, textSecondary };
struct ChatRailValues {
    std::string statusValue;
    RailAccent statusAccent = RailAccent::success;
    bool showsStatusSpinner = false;
    std::string toolBusValue;
    RailAccent toolBusAccent = RailAccent::textSecondary;
    bool operator==(const ChatRailValues&) const = default;

    static ChatRailValues make(const std::optional<std::string>& currentToolCall, bool isProcessing);
};
std::string railEventsText(std::int64_t messageCount);

// Whether the list follows new output, and when it scrolls to its end.
class ChatListPin {
public:
    enum class Scroll { none, jump, animated };
    struct Watched {
        std::size_t messageCount = 0;
        bool lastIsUser = false;
        std::optional<std::string> currentToolCall;
        std::size_t lastMessageLength = 0;
        bool isProcessing = false;
        std::size_t lastSuggestionCount = 0;
        bool operator==(const Watched&) const = default;
    };

    bool isPinnedToBottom() const { return m_pinned; }
    bool isAutoScrolling() const { return m_autoScrolling; }

    // The list came on screen: jump, pin unchanged.
    Scroll appeared(const Watched& now);
    // A new update of the list's values.
    Scroll update(const Watched& now);
    void anchorEnteredView() { m_pinned = true; }
    void anchorLeftView() {
        if (!m_autoScrolling) m_pinned = false;
    }
    // The user moved the list off its end (wheel, scroll bar, keys): unpinned even
    // while a programmatic scroll is in flight.
    void userScrolledAway() { m_pinned = false; }
    // A scroll to the end starts; its reset comes 0.2 s after the scroll ran.
    void scrollStarted() { m_autoScrolling = true; }
    void autoScrollReset() { m_autoScrolling = false; }

private:
    bool m_pinned = true;
    bool m_autoScrolling = false;
    std::optional<Watched> m_last;
};

// ----- rows -----
struct StatusIcon {
    std::string symbol;
    bool success = false;  // success colour; warning otherwise
    bool operator==(const StatusIcon&) const = default;
};
StatusIcon toolUseStatusIcon(const std::optional<ChatMessage::ToolCallStatus>& status);
StatusIcon toolResultStatusIcon(const std::optional<ChatMessage::ToolCallStatus>& status, const std::string& content);
StatusIcon toolGroupStatusIcon(ChatMessage::ToolCallStatus status);
// How a tool row is read out, its status in words as its icon shows it: "Tool
// result: get_locators, failed" ("stopped" for a call the user's stop kept from
// running, "succeeded", "running").
QString toolRowAccessibleName(const ChatMessage& message);
std::string copyRoleLabel(const ChatMessage& message);
// What "Copy Text" copies: sanitised text of a reply (the stream's while it streams).
std::string visibleContent(const ChatMessage& message, const std::optional<std::string>& streamingText);

// One width per header: 7 x the longest text in characters + 28, within 96 to 220.
std::vector<double> markdownTableColumnWidths(const ChatMessage::DisplayTable& table);

}  // namespace melko
