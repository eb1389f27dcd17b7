/*
 * Turns a wizard stage and a few detection facts into the texts, icon and button the wizard shows.
 * Whatever depends on the stage alone (title, icon, accent, button) sits in one table looked up by
 * the stage's kind, while the subtitle is built in a switch because its wording also depends on
 * the platform and on what was found. make() joins both into one plan. Nothing here keeps state
 * between calls, so equal input gives an equal plan.
 */
#include "Models/Wizard/WizardRenderPlan.h"

#include <array>

namespace melko {

namespace {

using Kind = WizardStage::Kind;

// The role decides whether there is a button: rows without one carry an empty actionTitle, which
// primaryActionFor() never reads.
struct StageRow {
    Kind kind;
    const char* title;
    std::optional<WizardIconSymbol> symbol;  // none: the spinner
    PaneAccent accent;
    std::optional<WizardActionRole> role;
    const char* actionTitle;
};

// The rows are found by position, so they must stay in the order of the Kind enumerators. The kind
// written in each row is for the reader and is not compared at lookup; a row moved or left out
// would give other stages the wrong texts.
const std::array<StageRow, 10> stageRows = {{
    {Kind::welcome, "Welcome to Melko", WizardIconSymbol::dawSetup, PaneAccent::accent, WizardActionRole::getStarted,
     "Get Started"},
    {Kind::detecting, "Finding Your DAW...", std::nullopt, PaneAccent::accent, std::nullopt, ""},
    {Kind::detected, "Ready to Install", WizardIconSymbol::dawSetup, PaneAccent::accent, WizardActionRole::install,
     "Install"},
    {Kind::notFound, "No DAW Found", WizardIconSymbol::dawMissing, PaneAccent::warning,
     WizardActionRole::continueWithoutDAW, "Continue Without a DAW"},
    {Kind::installing, "Installing Melko...", WizardIconSymbol::componentInstall, PaneAccent::accent, std::nullopt, ""},
    {Kind::enableSetup, "Connect Melko to Ableton", WizardIconSymbol::abletonEnable, PaneAccent::accent, std::nullopt,
     ""},
    {Kind::enabling, "Enabling Melko in Ableton", WizardIconSymbol::abletonAutomation, PaneAccent::accent, std::nullopt,
     ""},
    {Kind::manualSetup, "Enable Melko Manually", WizardIconSymbol::manualChecklist, PaneAccent::accent, std::nullopt,
     ""},
    {Kind::ready, "Setup Complete", WizardIconSymbol::setupComplete, PaneAccent::success,
     WizardActionRole::startMakingMusic, "Start Making Music"},
    {Kind::error, "Setup Issue", WizardIconSymbol::setupIssue, PaneAccent::warning, WizardActionRole::retryInstall,
     "Try Again"},
}};

// The index is not range-checked, so a new kind needs its own row here before any stage can carry
// it.
const StageRow& rowOf(const WizardStage& stage) {
    return stageRows[static_cast<std::size_t>(stage.kind())];
}

// The cases go from most to least urgent. Two running copies win over everything, even over what
// was found, since the user has to quit one first. After that Ableton goes before Logic, so with
// both found only the Ableton sentence appears.
std::string detectedSubtitle(const WizardRenderPlan::State& state) {
    const WizardCopyContext& c = state.copyContext;
    // An empty summary falls back to the platform's list of targets, so the sentence always has a
    // subject. Both choices are strings inside the state, so the reference stays valid for the
    // whole call.
    const std::string& found = state.detectedSummary.empty() ? c.detectionTargetList : state.detectedSummary;
    if (state.runningAbletonInstanceCount >= 2)
        return "Found " + std::to_string(state.runningAbletonInstanceCount) +
               " running Ableton Live copies. Quit the extra copy before Melko connects or automates setup.";
    if (state.abletonFound) {
        std::string text = "Found " + found + ". Melko will install " + c.componentSummary + " for Ableton.";
        // Only a count of exactly 1 gets here, as 2 or more has already returned. With 0 the
        // restart is not mentioned.
        if (state.runningAbletonInstanceCount == 1)
            text += " Ableton is running, so it will restart during setup to load them.";
        return text;
    }
    if (state.logicFound) return "Found " + found + ". Melko will set up " + c.logicOnlyComponentSummary + ".";
    return "Found " + found + ". Melko is ready to install.";
}

}  // namespace

std::string WizardRenderPlan::titleFor(const WizardStage& stage) {
    return rowOf(stage).title;
}

std::string WizardRenderPlan::subtitleFor(const State& state) {
    const WizardCopyContext& c = state.copyContext;
    // There is no default case, so a compiler can warn when a new kind lacks a sentence. The
    // return after the switch covers a value outside the enumerators.
    switch (state.stage.kind()) {
    case Kind::welcome:
        return "Melko will look for " + c.detectionTargetList + " on your " + c.platformName +
               ", then install everything it needs to hear and control your session.";
    case Kind::detecting: return "Searching for " + c.detectionTargetList + " installations on your " + c.platformName;
    case Kind::detected: return detectedSubtitle(state);
    case Kind::notFound:
        return "No " + c.missingTargetList + " installation was found on this " + c.platformName +
               ". You can continue without one.";
    case Kind::installing: return "Installing " + c.componentSummary;
    case Kind::enableSetup:
        return "One last step: Melko needs to be switched on inside Ableton's settings. Melko can do this for you - " +
               c.automationAccess + ". Prefer to stay hands-on? Follow the manual steps instead.";
    case Kind::enabling:
        return "Sit back - Melko is opening Ableton's settings and enabling the VST3 plugin and control surface.";
    case Kind::manualSetup: return "Follow these steps in Ableton Live, then come back and finish setup.";
    case Kind::ready:
        return state.abletonFound ? "You're all set! Here's what Melko configured:"
                                  : "You're all set! Melko is ready to use.";
    // The text is fixed; the message held by the error stage is not part of the plan's subtitle.
    case Kind::error: return "Fix the install issue and try again before continuing.";
    }
    return {};
}

WizardStatusIcon WizardRenderPlan::statusIconFor(const WizardStage& stage) {
    const StageRow& row = rowOf(stage);
    // Only the detecting row has no symbol, so it is the one stage with a spinner.
    if (!row.symbol) return WizardStatusIcon::progress();
    return WizardStatusIcon::makeSymbol(*row.symbol, row.accent);
}

// This is separate from the spinner: installing has the progress bar together with a normal
// symbol, and enabling has neither bar nor spinner.
bool WizardRenderPlan::showsProgressFor(const WizardStage& stage) {
    return stage.kind() == Kind::detecting || stage.kind() == Kind::installing;
}

std::optional<WizardAction> WizardRenderPlan::primaryActionFor(const WizardStage& stage) {
    const StageRow& row = rowOf(stage);
    if (!row.role) return std::nullopt;
    return WizardAction{*row.role, row.actionTitle};
}

WizardRenderPlan WizardRenderPlan::make(const State& state) {
    WizardRenderPlan plan;
    plan.stage = state.stage;
    plan.title = titleFor(state.stage);
    plan.subtitle = subtitleFor(state);
    plan.statusIcon = statusIconFor(state.stage);
    plan.showsProgress = showsProgressFor(state.stage);
    plan.primaryAction = primaryActionFor(state.stage);
    return plan;
}

}  // namespace melko
