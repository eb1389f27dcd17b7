// The wizard's stage frame as a pure function of its flat state, and the words
// it is made of.

#include <gtest/gtest.h>

#include "Models/Wizard/WizardRenderPlan.h"

namespace melko {
namespace {

using Kind = WizardStage::Kind;
using Role = WizardActionRole;
using Symbol = WizardIconSymbol;

// Fields other than the stage keep their defaults, so a test built on this shows what follows from
// the stage alone.
WizardRenderPlan::State stateOf(WizardStage stage) {
    WizardRenderPlan::State state;
    state.stage = std::move(stage);
    return state;
}

// The two error rows differ only in their message, one of them empty, and expect the same title,
// icon and button: the message changes none of these.
TEST(WizardRenderPlanTest, EveryStageHasItsTitleIconProgressAndButton) {
    struct Row {
        // A Kind converts to a stage by itself, which lets the rows name just the kind. Errors go
        // through WizardStage::error, as they need a message.
        WizardStage stage;
        const char* title;
        WizardStatusIcon icon;
        bool progress;
        // Empty means the plan has no primary button. That holds for the two stages that show
        // progress and for the three that deal with enabling Melko in Ableton.
        std::optional<WizardAction> action;
    };
    const auto symbol = WizardStatusIcon::makeSymbol;
    // The progress flag and the progress icon are separate: installing sets the flag but keeps a
    // symbol, while detecting has both. Enabling sets neither, although work is under way.
    const std::vector<Row> rows = {
        {Kind::welcome, "Welcome to Melko", symbol(Symbol::dawSetup, PaneAccent::accent), false,
         WizardAction{Role::getStarted, "Get Started"}},
        {Kind::detecting, "Finding Your DAW...", WizardStatusIcon::progress(), true, std::nullopt},
        {Kind::detected, "Ready to Install", symbol(Symbol::dawSetup, PaneAccent::accent), false,
         WizardAction{Role::install, "Install"}},
        {Kind::notFound, "No DAW Found", symbol(Symbol::dawMissing, PaneAccent::warning), false,
         WizardAction{Role::continueWithoutDAW, "Continue Without a DAW"}},
        {Kind::installing, "Installing Melko...", symbol(Symbol::componentInstall, PaneAccent::accent), true,
         std::nullopt},
        {Kind::enableSetup, "Connect Melko to Ableton", symbol(Symbol::abletonEnable, PaneAccent::accent), false,
         std::nullopt},
        {Kind::enabling, "Enabling Melko in Ableton", symbol(Symbol::abletonAutomation, PaneAccent::accent), false,
         std::nullopt},
        {Kind::manualSetup, "Enable Melko Manually", symbol(Symbol::manualChecklist, PaneAccent::accent), false,
         std::nullopt},
        {Kind::ready, "Setup Complete", symbol(Symbol::setupComplete, PaneAccent::success), false,
         WizardAction{Role::startMakingMusic, "Start Making Music"}},
        {WizardStage::error("disk full"), "Setup Issue", symbol(Symbol::setupIssue, PaneAccent::warning), false,
         WizardAction{Role::retryInstall, "Try Again"}},
        {WizardStage::error(""), "Setup Issue", symbol(Symbol::setupIssue, PaneAccent::warning), false,
         WizardAction{Role::retryInstall, "Try Again"}},
    };
    for (const auto& row : rows) {
        const auto plan = WizardRenderPlan::make(stateOf(row.stage));
        // The trace names the stage in any failure below. Both error rows give "error" here, so
        // the trace does not tell them apart.
        SCOPED_TRACE(row.stage.name());
        EXPECT_EQ(plan.stage, row.stage);
        EXPECT_EQ(plan.title, row.title);
        EXPECT_EQ(plan.statusIcon, row.icon);
        EXPECT_EQ(plan.showsProgress, row.progress);
        EXPECT_EQ(plan.primaryAction, row.action);
    }
}

// On the detected stage the sentences have an order. More than one running copy goes first, then
// the Ableton flag, then the Logic flag, and last the plain "ready to install".
TEST(WizardRenderPlanTest, SubtitlesFollowTheStateAndTheCopyContext) {
    struct Row {
        const char* what;
        WizardStage stage;
        bool ableton;
        bool logic;
        std::string summary;
        int running;
        std::string subtitle;
    };
    // Three running copies with both flags set and the summary "whatever" give only the sentence
    // about the copies. One running copy adds the restart notice if the Ableton flag is set; with
    // Logic alone the same count adds nothing. An empty summary is replaced by the context's own
    // words for the DAW.
    const std::vector<Row> rows = {
        {"welcome", Kind::welcome, false, false, "", 0,
         "Melko will look for Ableton Live on your Mac, then install everything it needs to hear and control your "
         "session."},
        {"detecting", Kind::detecting, false, false, "", 0, "Searching for Ableton Live installations on your Mac"},
        {"Live, one copy running", Kind::detected, true, false, "Ableton Live", 1,
         "Found Ableton Live. Melko will install the Melko control surface and audio plugins for Ableton. Ableton is "
         "running, so it will restart during setup to load them."},
        {"Live, not running", Kind::detected, true, false, "Ableton Live", 0,
         "Found Ableton Live. Melko will install the Melko control surface and audio plugins for Ableton."},
        {"three copies win over the flags", Kind::detected, true, true, "whatever", 3,
         "Found 3 running Ableton Live copies. Quit the extra copy before Melko connects or automates setup."},
        {"two copies without a flag", Kind::detected, false, false, "", 2,
         "Found 2 running Ableton Live copies. Quit the extra copy before Melko connects or automates setup."},
        {"empty summary, Logic only", Kind::detected, false, true, "", 0,
         "Found Ableton Live. Melko will set up the available audio plugin."},
        {"Logic only with one running copy", Kind::detected, false, true, "a compatible music app", 1,
         "Found a compatible music app. Melko will set up the available audio plugin."},
        {"neither flag", Kind::detected, false, false, "Bitwig", 0, "Found Bitwig. Melko is ready to install."},
        {"notFound", Kind::notFound, false, false, "", 0,
         "No Ableton Live installation was found on this Mac. You can continue without one."},
        {"installing", Kind::installing, true, false, "", 0, "Installing the Melko control surface and audio plugins"},
        {"enableSetup", Kind::enableSetup, true, false, "", 0,
         "One last step: Melko needs to be switched on inside Ableton's settings. Melko can do this for you - that "
         "requires the macOS Accessibility permission, which lets it click through Ableton's preferences. Prefer to "
         "stay hands-on? Follow the manual steps instead."},
        {"enabling", Kind::enabling, true, false, "", 0,
         "Sit back - Melko is opening Ableton's settings and enabling the VST3 plugin and control surface."},
        {"manualSetup", Kind::manualSetup, true, false, "", 0,
         "Follow these steps in Ableton Live, then come back and finish setup."},
        {"ready with Live", Kind::ready, true, false, "", 0, "You're all set! Here's what Melko configured:"},
        {"ready without Live", Kind::ready, false, true, "", 0, "You're all set! Melko is ready to use."},
        {"error", WizardStage::error("Installation failed: disk full"), true, false, "", 0,
         "Fix the install issue and try again before continuing."},
    };
    for (const auto& row : rows) {
        // No context is given, so the expected texts also fix the default wording, which speaks of
        // a Mac.
        WizardRenderPlan::State state{row.stage, row.ableton, row.logic, row.summary, row.running};
        EXPECT_EQ(WizardRenderPlan::make(state).subtitle, row.subtitle) << row.what;
    }
}

TEST(WizardRenderPlanTest, SentencesTakeEveryWordFromTheCopyContext) {
    // No word here matches the default wording, so a sentence with a fixed word in place of a
    // context field fails. The fields go in exactly as given, article included: "a DAW" after "No"
    // gives "No a DAW installation".
    const WizardCopyContext context{"PC", "Live or Bitwig", "a DAW", "the bridge", "the plugin", "it just does"};
    // The running count stays 0, since two or more copies would replace the detected sentences
    // that are checked below.
    const auto subtitle = [&](WizardStage stage, bool ableton, bool logic, std::string summary) {
        return WizardRenderPlan::make({std::move(stage), ableton, logic, std::move(summary), 0, context}).subtitle;
    };
    EXPECT_EQ(subtitle(Kind::welcome, false, false, ""),
              "Melko will look for Live or Bitwig on your PC, then install everything it needs to hear and control "
              "your session.");
    EXPECT_EQ(subtitle(Kind::detecting, false, false, ""), "Searching for Live or Bitwig installations on your PC");
    EXPECT_EQ(subtitle(Kind::notFound, false, false, ""),
              "No a DAW installation was found on this PC. You can continue without one.");
    EXPECT_EQ(subtitle(Kind::installing, false, false, ""), "Installing the bridge");
    // A summary that is given wins over the context's DAW words; the next line leaves it empty and
    // gets "Live or Bitwig" instead.
    EXPECT_EQ(subtitle(Kind::detected, true, false, "Live"), "Found Live. Melko will install the bridge for Ableton.");
    EXPECT_EQ(subtitle(Kind::detected, false, true, ""), "Found Live or Bitwig. Melko will set up the plugin.");
    EXPECT_EQ(subtitle(Kind::enableSetup, true, false, ""),
              "One last step: Melko needs to be switched on inside Ableton's settings. Melko can do this for you - it "
              "just does. Prefer to stay hands-on? Follow the manual steps instead.");
}

// The wizard's own context: the macOS wording but for the computer and what the
// automation takes, which are this platform's.
TEST(WizardRenderPlanTest, TheWizardsContextIsThisPlatforms) {
    // Starting from the macOS context and changing two fields elsewhere means every other field
    // must be equal on all platforms.
    WizardCopyContext expected = WizardCopyContext::macOS();
#ifndef Q_OS_MACOS
    expected.platformName = "computer";
    expected.automationAccess = "it clicks through Ableton's preferences itself, with no permission to grant";
#endif
    EXPECT_EQ(WizardCopyContext::current(), expected);
    // The sentence is built from the expected text, so this shows that the platform's wording
    // really reaches the subtitle.
    EXPECT_EQ(WizardRenderPlan::make({Kind::enableSetup, true, false, "", 0, WizardCopyContext::current()}).subtitle,
              "One last step: Melko needs to be switched on inside Ableton's settings. Melko can do this for you - " +
                  expected.automationAccess + ". Prefer to stay hands-on? Follow the manual steps instead.");
}

// Two plans made from one state must be equal, so nothing but the state may enter a plan.
TEST(WizardRenderPlanTest, PlansCompareByEveryField) {
    const WizardRenderPlan::State state{Kind::detected, true, false, "Ableton Live", 1};
    EXPECT_EQ(WizardRenderPlan::make(state), WizardRenderPlan::make(state));
    auto other = state;
    // Going from one running copy to none removes the restart notice from the subtitle, and so the
    // plans differ.
    other.runningAbletonInstanceCount = 0;
    EXPECT_NE(WizardRenderPlan::make(state), WizardRenderPlan::make(other));
    // Error plans differ only in their stage's message, and that is enough.
    const auto a = WizardRenderPlan::make(stateOf(WizardStage::error("a")));
    // The subtitle leaves the message out, so comparing only the visible texts would take two
    // different errors for the same plan.
    const auto b = WizardRenderPlan::make(stateOf(WizardStage::error("b")));
    EXPECT_EQ(a.subtitle, b.subtitle);
    EXPECT_NE(a, b);
    auto noButton = a;
    // Removing the button by hand leaves every other field equal, which shows that the comparison
    // looks at the action too.
    noButton.primaryAction.reset();
    EXPECT_NE(a, noButton);
}

TEST(WizardVocabularyTest, StagesCompareByKindAndOnlyErrorsByMessage) {
    EXPECT_EQ(WizardStage(Kind::ready), WizardStage(Kind::ready));
    EXPECT_NE(WizardStage(Kind::ready), WizardStage(Kind::manualSetup));
    EXPECT_EQ(WizardStage::error("x"), WizardStage::error("x"));
    EXPECT_NE(WizardStage::error("x"), WizardStage::error("y"));
    // An empty message is still an error and does not turn into the default stage.
    EXPECT_NE(WizardStage::error(""), WizardStage(Kind::welcome));
    // An error stage cannot be made without its message.
    EXPECT_EQ(WizardStage(Kind::error), WizardStage(Kind::welcome));
    // The message is kept on the stage itself, while the name of an error stays "error" whatever
    // the message says.
    EXPECT_EQ(WizardStage::error("x").errorMessage(), "x");
    EXPECT_EQ(WizardStage(Kind::notFound).name(), "notFound");
    EXPECT_EQ(WizardStage::error("x").name(), "error");
}

TEST(WizardVocabularyTest, RawValuesAndSystemImages) {
    const std::vector<std::pair<Symbol, const char*>> images = {
        {Symbol::dawSetup, "music.note.house.fill"},        {Symbol::dawMissing, "questionmark.folder.fill"},
        {Symbol::componentInstall, "arrow.down.circle"},    {Symbol::abletonEnable, "lock.open"},
        {Symbol::abletonAutomation, "slider.horizontal.3"}, {Symbol::manualChecklist, "list.number"},
        {Symbol::setupComplete, "checkmark.circle.fill"},   {Symbol::setupIssue, "exclamationmark.triangle.fill"},
    };
    // Going to the raw value and back must give the same symbol, so no two symbols in the table
    // can share a raw value.
    for (const auto& [symbol, image] : images) {
        EXPECT_EQ(systemImageName(symbol), image);
        EXPECT_EQ(wizardIconSymbolFromRawValue(rawValue(symbol)), symbol);
    }
    // The round trip would also pass with other spellings, as long as both directions agreed; this
    // pins the text itself.
    EXPECT_EQ(rawValue(Symbol::abletonAutomation), "abletonAutomation");
    for (Role role :
         {Role::getStarted, Role::install, Role::continueWithoutDAW, Role::retryInstall, Role::startMakingMusic})
        EXPECT_EQ(wizardActionRoleFromRawValue(rawValue(role)), role);
    EXPECT_EQ(rawValue(Role::continueWithoutDAW), "continueWithoutDAW");
    // Matching is exact: wrong case, a trailing space and the empty text are refused. An image
    // name is not a raw value either.
    for (const char* raw : {"", "GetStarted", "getStarted ", "music.note.house.fill", "setupissue"}) {
        EXPECT_FALSE(wizardActionRoleFromRawValue(raw)) << raw;
        EXPECT_FALSE(wizardIconSymbolFromRawValue(raw)) << raw;
    }
    // The colour counts in the comparison, so the same symbol shown as a warning and as an error
    // are two different icons.
    EXPECT_NE(WizardStatusIcon::makeSymbol(Symbol::setupIssue, PaneAccent::warning),
              WizardStatusIcon::makeSymbol(Symbol::setupIssue, PaneAccent::error));
    EXPECT_NE(WizardStatusIcon::makeSymbol(Symbol::dawSetup, PaneAccent::accent), WizardStatusIcon::progress());
}

}  // namespace
}  // namespace melko
