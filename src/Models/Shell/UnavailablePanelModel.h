#pragma once
// The two placeholder panels of the main window as plain values: what stands in
// for the chat pane while no embedded chat exists, and for the Session pane while
// the Session view's model does not exist yet.

#include <optional>
#include <string>
#include <vector>

namespace melko {

// The palette entry a panel element is drawn in.
enum class PanelTint { success, warning, error, info, textSecondary, accentBright };

enum class PanelAction { rebootChat, openSettings, chooseAbleton, retrySession };

struct PanelInfoStrip {
    std::string icon;  // a system symbol name
    std::string title;
    std::string detail;
    PanelTint tint = PanelTint::info;
    bool operator==(const PanelInfoStrip&) const = default;
};

struct PanelButton {
    std::string title;
    std::optional<std::string> symbol;
    bool primary = false;
    bool enabled = true;
    PanelAction action = PanelAction::rebootChat;
    bool operator==(const PanelButton&) const = default;
};

struct UnavailablePanelModel {
    std::string eyebrow;
    std::string title;
    std::string subtitle;
    std::string badge;
    PanelTint badgeTint = PanelTint::warning;
    std::vector<PanelInfoStrip> strips;
    bool stripsStacked = false;  // one above the other, else side by side
    std::vector<PanelButton> buttons;
    bool operator==(const UnavailablePanelModel&) const = default;

    struct ChatInput {
        std::optional<std::string> chatInitError;
        bool chatInitInProgress = false;
        bool credentialsAvailable = false;
        bool advancedMode = false;
        bool openRouterConfigured = false;
    };
    static UnavailablePanelModel chat(const ChatInput& input);
    static UnavailablePanelModel session();

    static constexpr const char* noCredentialsTitle = "Patch Bay Unpowered";
};

}  // namespace melko
