#pragma once
// Sidebar badges: a short word with a severity on a navigation row, for the
// setup row's component state and the session row's connection state.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace melko {

enum class BadgeSeverity { neutral, info, warning, success, error };
std::string rawValue(BadgeSeverity severity);
std::optional<BadgeSeverity> badgeSeverityFromRawValue(std::string_view raw);

enum class SetupBadgeState { none, open, partial, ready, update };
std::string rawValue(SetupBadgeState state);
std::optional<SetupBadgeState> setupBadgeStateFromRawValue(std::string_view raw);
std::optional<std::string> label(SetupBadgeState state);  // none has no word
BadgeSeverity severity(SetupBadgeState state);
// The four installation flags condensed; the tab matters only when nothing is installed.
SetupBadgeState computeSetupBadgeState(bool remoteScriptInstalled, bool vst3Installed, bool remoteScriptNeedsUpdate,
                                       bool vst3NeedsUpdate, bool isCurrentTab);

enum class ConnectionBadgeState { idle, connected, disconnected, scanning };
std::string rawValue(ConnectionBadgeState state);
std::optional<ConnectionBadgeState> connectionBadgeStateFromRawValue(std::string_view raw);
std::string label(ConnectionBadgeState state);
BadgeSeverity severity(ConnectionBadgeState state);

struct SidebarBadgeKind {
    struct Custom {
        bool operator==(const Custom&) const = default;
    };
    std::variant<SetupBadgeState, ConnectionBadgeState, Custom> value;
    bool operator==(const SidebarBadgeKind&) const = default;
};

struct SidebarBadgeModel {
    std::string label;
    BadgeSeverity severity = BadgeSeverity::neutral;
    SidebarBadgeKind kind;
    bool operator==(const SidebarBadgeModel&) const = default;
};

// The system-symbol name the sidebar draws beside a badge, by its kind alone.
std::string badgeIcon(const SidebarBadgeModel& badge);

}  // namespace melko
