#pragma once
// What the wizard's frame shows for one stage (headline, sentence, picture,
// progress bar, primary button), computed from a small flat state.

#include <optional>
#include <string>

#include "Models/Wizard/WizardVocabulary.h"

namespace melko {

struct WizardRenderPlan {
    struct State {
        WizardStage stage;
        bool abletonFound = false;
        bool logicFound = false;
        std::string detectedSummary;  // may be empty
        int runningAbletonInstanceCount = 0;
        WizardCopyContext copyContext = WizardCopyContext::macOS();

        bool hasMultipleRunningAbletonInstances() const { return runningAbletonInstanceCount > 1; }
        bool operator==(const State&) const = default;
    };

    WizardStage stage;
    std::string title;
    std::string subtitle;
    WizardStatusIcon statusIcon;
    bool showsProgress = false;
    std::optional<WizardAction> primaryAction;

    bool operator==(const WizardRenderPlan&) const = default;

    // Pure and total.
    static WizardRenderPlan make(const State& state);

    static std::string titleFor(const WizardStage& stage);
    static std::string subtitleFor(const State& state);
    static WizardStatusIcon statusIconFor(const WizardStage& stage);
    static bool showsProgressFor(const WizardStage& stage);
    static std::optional<WizardAction> primaryActionFor(const WizardStage& stage);
};

}  // namespace melko
