/*
 * Supplies the raw names, words, severities and icons of the badge states, and condenses the
 * installation flags into one setup state. Each enum has a table whose row index equals the enum's
 * numeric value: reading a property is an array access, and parsing a raw name is a search that
 * turns the found index back into the enum. The icon lookup first finds which state type the
 * badge's variant holds, then reads that type's table.
 */
#include "Models/Shell/SidebarBadge.h"

#include <array>

namespace melko {

namespace {

// Same order as BadgeSeverity; the index is the enum value in both directions.
constexpr std::array<const char*, 5> severityNames = {"neutral", "info", "warning", "success", "error"};

struct SetupRow {
    const char* raw;
    const char* label;  // null: no word
    BadgeSeverity severity;
    const char* icon;
};
// Same order as SetupBadgeState; a misplaced row would silently give a state another's word,
// severity and icon.
constexpr std::array<SetupRow, 5> setupRows{{
    {"none", nullptr, BadgeSeverity::neutral, "circle.fill"},
    {"open", "OPEN", BadgeSeverity::info, "arrow.right.circle.fill"},
    {"partial", "PARTIAL", BadgeSeverity::warning, "exclamationmark.triangle.fill"},
    {"ready", "READY", BadgeSeverity::success, "checkmark.circle.fill"},
    {"update", "UPDATE", BadgeSeverity::warning, "arrow.triangle.2.circlepath.circle.fill"},
}};

struct ConnectionRow {
    const char* raw;
    const char* label;
    BadgeSeverity severity;
    const char* icon;
};
// Same order as ConnectionBadgeState. Only the first column is parsed, so "connected" is
// recognised but its shown word "LOCKED" is not.
constexpr std::array<ConnectionRow, 4> connectionRows{{
    {"idle", "IDLE", BadgeSeverity::neutral, "circle.fill"},
    {"connected", "LOCKED", BadgeSeverity::success, "waveform.path.ecg"},
    {"disconnected", "NO LINK", BadgeSeverity::error, "xmark.circle.fill"},
    {"scanning", "SCANNING", BadgeSeverity::warning, "arrow.2.circlepath"},
}};

// The cast is valid only while Enum counts up from zero without gaps and has one row per value.
// Matching is exact: "ready" is found at index 3, "Ready" yields nullopt.
template <typename Enum, typename Rows>
std::optional<Enum> fromRaw(const Rows& table, std::string_view raw) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (raw == table[i].raw) return static_cast<Enum>(i);
    return std::nullopt;
}

}  // namespace

std::string rawValue(BadgeSeverity severity) {
    return severityNames[static_cast<std::size_t>(severity)];
}

std::optional<BadgeSeverity> badgeSeverityFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < severityNames.size(); ++i)
        if (raw == severityNames[i]) return static_cast<BadgeSeverity>(i);
    return std::nullopt;
}

std::string rawValue(SetupBadgeState state) {
    return setupRows[static_cast<std::size_t>(state)].raw;
}

std::optional<SetupBadgeState> setupBadgeStateFromRawValue(std::string_view raw) {
    return fromRaw<SetupBadgeState>(setupRows, raw);
}

std::optional<std::string> label(SetupBadgeState state) {
    const char* word = setupRows[static_cast<std::size_t>(state)].label;
    // Building a std::string from a null pointer is undefined, so this test must come first.
    if (!word) return std::nullopt;
    return std::string(word);
}

BadgeSeverity severity(SetupBadgeState state) {
    return setupRows[static_cast<std::size_t>(state)].severity;
}

// A needed script update outranks a missing plug-in, giving update rather than partial. The update
// flag of a component that is not installed has no effect.
SetupBadgeState computeSetupBadgeState(bool scriptInstalled, bool vst3Installed, bool scriptNeedsUpdate,
                                       bool vst3NeedsUpdate, bool isCurrentTab) {
    if (scriptInstalled) {
        if (scriptNeedsUpdate) return SetupBadgeState::update;
        if (!vst3Installed) return SetupBadgeState::partial;
        return vst3NeedsUpdate ? SetupBadgeState::update : SetupBadgeState::ready;
    }
    // Without the script, ready is out of reach: a current plug-in alone is partial.
    if (vst3Installed) return vst3NeedsUpdate ? SetupBadgeState::update : SetupBadgeState::partial;
    return isCurrentTab ? SetupBadgeState::open : SetupBadgeState::none;
}

std::string rawValue(ConnectionBadgeState state) {
    return connectionRows[static_cast<std::size_t>(state)].raw;
}

std::optional<ConnectionBadgeState> connectionBadgeStateFromRawValue(std::string_view raw) {
    return fromRaw<ConnectionBadgeState>(connectionRows, raw);
}

std::string label(ConnectionBadgeState state) {
    return connectionRows[static_cast<std::size_t>(state)].label;
}

BadgeSeverity severity(ConnectionBadgeState state) {
    return connectionRows[static_cast<std::size_t>(state)].severity;
}

std::string badgeIcon(const SidebarBadgeModel& badge) {
    if (const auto* setup = std::get_if<SetupBadgeState>(&badge.kind.value))
        return setupRows[static_cast<std::size_t>(*setup)].icon;
    if (const auto* connection = std::get_if<ConnectionBadgeState>(&badge.kind.value))
        return connectionRows[static_cast<std::size_t>(*connection)].icon;
    // Custom kinds get the plain circle, whatever their label or severity.
    return "circle.fill";
}

}  // namespace melko
