#pragma once
// The first-run wizard's shared words: its stages, the primary button of a stage,
// the stage picture and the platform wording the sentences are filled with.

#include <optional>
#include <string>
#include <string_view>

#include "Models/PaneAccent.h"

namespace melko {

// The stage the wizard shows. `error` carries the whole failure message; two error
// stages are equal exactly when their messages are.
class WizardStage {
public:
    enum class Kind {
        welcome,
        detecting,
        detected,
        notFound,
        installing,
        enableSetup,
        enabling,
        manualSetup,
        ready,
        error
    };

    // Every kind but `error` (which needs a message: use error()).
    WizardStage(Kind kind = Kind::welcome) : m_kind(kind == Kind::error ? Kind::welcome : kind) {}
    static WizardStage error(std::string message);

    Kind kind() const { return m_kind; }
    bool isError() const { return m_kind == Kind::error; }
    // The failure message of an error stage, empty for every other.
    const std::string& errorMessage() const { return m_errorMessage; }
    // The case name ("welcome", "notFound", "error").
    std::string name() const;

    bool operator==(const WizardStage& other) const;

private:
    Kind m_kind;
    std::string m_errorMessage;
};

enum class WizardActionRole { getStarted, install, continueWithoutDAW, retryInstall, startMakingMusic };
std::string rawValue(WizardActionRole role);
// Exact case names only.
std::optional<WizardActionRole> wizardActionRoleFromRawValue(std::string_view raw);

// The primary button of a stage.
struct WizardAction {
    WizardActionRole role = WizardActionRole::getStarted;
    std::string title;
    bool operator==(const WizardAction&) const = default;
};

enum class WizardIconSymbol {
    dawSetup,
    dawMissing,
    componentInstall,
    abletonEnable,
    abletonAutomation,
    manualChecklist,
    setupComplete,
    setupIssue
};
std::string rawValue(WizardIconSymbol symbol);
// Exact case names only.
std::optional<WizardIconSymbol> wizardIconSymbolFromRawValue(std::string_view raw);
// The system symbol the window draws ("music.note.house.fill", ...).
std::string systemImageName(WizardIconSymbol symbol);

// A picture with its accent, or a spinner in place of a picture.
struct WizardStatusIcon {
    enum class Kind { symbol, progress };
    Kind kind = Kind::progress;
    WizardIconSymbol symbol = WizardIconSymbol::dawSetup;  // for `symbol`
    PaneAccent accent = PaneAccent::accent;                // for `symbol`

    static WizardStatusIcon makeSymbol(WizardIconSymbol symbol, PaneAccent accent) {
        return {Kind::symbol, symbol, accent};
    }
    static WizardStatusIcon progress() { return {}; }
    bool operator==(const WizardStatusIcon& other) const;
};

// The platform wording of the stage sentences.
struct WizardCopyContext {
    std::string platformName;
    std::string detectionTargetList;
    std::string missingTargetList;
    std::string componentSummary;
    std::string logicOnlyComponentSummary;
    // What switching Melko on inside Live for the user takes (after "Melko can do this for you - ").
    std::string automationAccess;
    bool operator==(const WizardCopyContext&) const = default;

    // "Mac", "Ableton Live", ...: the wording of the macOS build.
    static const WizardCopyContext& macOS();
    // The same with this platform's name for the computer and what the automation takes here.
    static const WizardCopyContext& current();
};

}  // namespace melko
