#pragma once
// What an empty chat shows: a header with a status word, an introduction, two
// value screens, the prompt pads and two info strips.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/PaneAccent.h"

namespace melko {

struct SuggestedPrompt {
    std::string title;   // also its identity
    std::string prompt;  // sent as the user's message when the pad is tapped
    const std::string& id() const { return title; }
    bool operator==(const SuggestedPrompt&) const = default;
};

namespace SuggestedPromptCatalog {
const std::vector<SuggestedPrompt>& emptyStatePrompts();
}

enum class ChatPromptDeckValueScreenKind { mode, tools };
enum class ChatPromptDeckInfoStripKind { liveToolCalls, creativeShortcuts };

std::string rawValue(ChatPromptDeckValueScreenKind kind);
std::optional<ChatPromptDeckValueScreenKind> valueScreenKindFromRawValue(std::string_view raw);
std::string rawValue(ChatPromptDeckInfoStripKind kind);
std::optional<ChatPromptDeckInfoStripKind> infoStripKindFromRawValue(std::string_view raw);

struct ChatPromptDeckValueScreen {
    ChatPromptDeckValueScreenKind kind;
    std::string label;
    std::string value;
    PaneAccent accent;
    ChatPromptDeckValueScreenKind id() const { return kind; }
    bool operator==(const ChatPromptDeckValueScreen&) const = default;
};

struct ChatPromptDeckInfoStrip {
    ChatPromptDeckInfoStripKind kind;
    std::string title;
    std::string detail;
    PaneAccent accent;
    ChatPromptDeckInfoStripKind id() const { return kind; }
    bool operator==(const ChatPromptDeckInfoStrip&) const = default;
};

struct ChatPromptDeckRenderPlan {
    std::string headerTitle;
    std::string statusText;
    std::string introTitle;
    std::string introSubtitle;
    std::vector<ChatPromptDeckValueScreen> valueScreens;
    std::vector<SuggestedPrompt> prompts;
    std::vector<ChatPromptDeckInfoStrip> infoStrips;
    bool operator==(const ChatPromptDeckRenderPlan&) const = default;
};

struct ChatPromptDeckModel {
    std::vector<SuggestedPrompt> prompts;

    // The four built-in pads.
    static const ChatPromptDeckModel& standard();
    // `linked` false: the link to the DAW is gone, and the words say so: no "READY",
    // "LIVE" or armed tools ("NO LINK" or "ANSWERING", tools "OFFLINE").
    ChatPromptDeckRenderPlan renderPlan(bool isProcessing, bool linked = true) const;
    bool operator==(const ChatPromptDeckModel&) const = default;
};

}  // namespace melko
