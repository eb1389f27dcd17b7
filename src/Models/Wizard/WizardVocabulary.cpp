/*
 * Gives the wizard's enums their stable text names and icon names, compares stages and icons, and
 * supplies the platform's wording. The names live in arrays indexed by the enum value, and the
 * reverse lookups search the same arrays, so both directions agree. The wording contexts are built
 * once and shared by reference.
 */
#include "Models/Wizard/WizardVocabulary.h"

#include <array>

#include "Platform/PlatformWords.h"

namespace melko {

namespace {

// Found by position, so the order must match the Kind enumerators, as with the stage rows of the
// render plan.
constexpr std::array<const char*, 10> stageNames = {"welcome",     "detecting", "detected",    "notFound", "installing",
                                                    "enableSetup", "enabling",  "manualSetup", "ready",    "error"};
// The position is the role's enum value in both directions: "retryInstall" is at 3, so it becomes
// the role with value 3, and that role gives the name back.
constexpr std::array<const char*, 5> roleNames = {"getStarted", "install", "continueWithoutDAW", "retryInstall",
                                                  "startMakingMusic"};

struct SymbolRow {
    const char* name;
    const char* systemImage;
};
// In the order of the icon enumerators. The first text is the raw value, the second an SF Symbols
// name.
constexpr std::array<SymbolRow, 8> symbolRows = {{
    {"dawSetup", "music.note.house.fill"},
    {"dawMissing", "questionmark.folder.fill"},
    {"componentInstall", "arrow.down.circle"},
    {"abletonEnable", "lock.open"},
    {"abletonAutomation", "slider.horizontal.3"},
    {"manualChecklist", "list.number"},
    {"setupComplete", "checkmark.circle.fill"},
    {"setupIssue", "exclamationmark.triangle.fill"},
}};

}  // namespace

WizardStage WizardStage::error(std::string message) {
    WizardStage stage;
    stage.m_kind = Kind::error;
    stage.m_errorMessage = std::move(message);
    return stage;
}

std::string WizardStage::name() const {
    return stageNames[static_cast<std::size_t>(m_kind)];
}

bool WizardStage::operator==(const WizardStage& other) const {
    if (m_kind != other.m_kind) return false;
    // The message counts only for errors: two error stages with different messages differ, so a
    // changed error is seen as a change.
    return m_kind != Kind::error || m_errorMessage == other.m_errorMessage;
}

std::string rawValue(WizardActionRole role) {
    return roleNames[static_cast<std::size_t>(role)];
}

// Needs an exact match, including case: "install" gives the role at index 1, "Install" gives none.
std::optional<WizardActionRole> wizardActionRoleFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < roleNames.size(); ++i)
        if (raw == roleNames[i]) return static_cast<WizardActionRole>(i);
    return std::nullopt;
}

std::string rawValue(WizardIconSymbol symbol) {
    return symbolRows[static_cast<std::size_t>(symbol)].name;
}

std::optional<WizardIconSymbol> wizardIconSymbolFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < symbolRows.size(); ++i)
        if (raw == symbolRows[i].name) return static_cast<WizardIconSymbol>(i);
    return std::nullopt;
}

std::string systemImageName(WizardIconSymbol symbol) {
    return symbolRows[static_cast<std::size_t>(symbol)].systemImage;
}

bool WizardStatusIcon::operator==(const WizardStatusIcon& other) const {
    if (kind != other.kind) return false;
    // A spinner has no picture, so its symbol and accent are ignored.
    return kind == Kind::progress || (symbol == other.symbol && accent == other.accent);
}

const WizardCopyContext& WizardCopyContext::macOS() {
    // The values are assigned by position, so they must follow the order of the struct's fields.
    static const WizardCopyContext context{
        "Mac",
        "Ableton Live",
        "Ableton Live",
        "the Melko control surface and audio plugins",
        "the available audio plugin",
        "that requires the macOS Accessibility permission, which lets it click through Ableton's preferences"};
    return context;
}

const WizardCopyContext& WizardCopyContext::current() {
    // Starts from the macOS wording and replaces just the computer's name and the automation
    // sentence. It runs at the first call only, and later calls return the same object.
    static const WizardCopyContext context = [] {
        WizardCopyContext c = macOS();
        c.platformName = PlatformWords::current().computer;
        c.automationAccess = PlatformWords::current().automationAccess;
        return c;
    }();
    return context;
}

}  // namespace melko
