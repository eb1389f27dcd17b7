/*
 * Pins what the chat pane's models hand to a view: the state of the Send and Stop buttons, the
 * plan of the prompt deck with and without a link to the DAW, and the raw strings that turn into
 * enum values and back. The models are built from plain values and compared as values, often whole
 * structs at a time, so a changed label, icon name or accent in them shows up here without a
 * window being opened.
 */
#include <gtest/gtest.h>

#include "Models/Chat/ChatInputBarModel.h"
#include "Models/Chat/ChatPromptDeckModel.h"
#include "Models/PaneAccent.h"

using namespace melko;

TEST(ChatInputBarModel, Buttons) {
    struct Case {
        const char* name;
        std::string text;
        bool processing;
        bool sendEnabled;
        bool stopEnabled;
        ChatInputAction primary;
    };
    // White space alone, the line separator U+2028 included, counts as no text and keeps Send off.
    // While a reply is running the text no longer matters: Send is off, Stop is on, and Stop
    // becomes the primary button.
    const std::vector<Case> cases = {
        {"blank text", " \t\n\u2028 ", false, false, false, ChatInputAction::send},
        {"text", "mix it", false, true, false, ChatInputAction::send},
        {"text while running", "mix it", true, false, true, ChatInputAction::stop},
        {"empty while running", "", true, false, true, ChatInputAction::stop},
    };
    for (const Case& c : cases) {
        const ChatInputBarModel model(c.text, c.processing);
        // Both buttons are checked in every row, not just the primary one, and the last two flags
        // of a button must agree with each other.
        EXPECT_EQ(model.sendButton,
                  (ChatInputButtonModel{ChatInputAction::send, "Send", "arrow.up", c.sendEnabled, c.sendEnabled}))
            << c.name;
        EXPECT_EQ(model.stopButton,
                  (ChatInputButtonModel{ChatInputAction::stop, "Stop", "stop.fill", c.stopEnabled, c.stopEnabled}))
            << c.name;
        EXPECT_EQ(model.primaryButton, c.primary == ChatInputAction::send ? model.sendButton : model.stopButton)
            << c.name;
    }
}

TEST(ChatPromptDeckModel, RenderPlans) {
    const auto& prompts = SuggestedPromptCatalog::emptyStatePrompts();
    // Must be an assertion, as the lines below index up to the fourth prompt.
    ASSERT_EQ(prompts.size(), 4u);
    EXPECT_EQ(prompts[0], (SuggestedPrompt{"Mix check", "Analyze the mix and flag frequency clashes."}));
    EXPECT_EQ(prompts[3].id(), "Read the session");

    const auto ready = ChatPromptDeckModel::standard().renderPlan(false);
    const auto live = ChatPromptDeckModel::standard().renderPlan(true);
    EXPECT_EQ(ready.statusText, "READY");
    EXPECT_EQ(live.statusText, "LIVE");
    // Changing the status text in a copy and comparing the rest shows that it is the only thing
    // that differs between the two plans; a field added to the plan is covered as far as its
    // equality operator looks at it.
    auto liveAsReady = live;
    liveAsReady.statusText = "READY";
    EXPECT_EQ(liveAsReady, ready);
    EXPECT_EQ(ready, ChatPromptDeckModel::standard().renderPlan(false));
    EXPECT_EQ(ready.headerTitle, "Prompt Deck");
    ASSERT_EQ(ready.valueScreens.size(), 2u);
    EXPECT_EQ(ready.valueScreens[1],
              (ChatPromptDeckValueScreen{ChatPromptDeckValueScreenKind::tools, "Tools", "ARMED", PaneAccent::success}));
    ASSERT_EQ(ready.infoStrips.size(), 2u);
    EXPECT_EQ(ready.infoStrips[1].accent, PaneAccent::accent);
    EXPECT_EQ(ready.infoStrips[0].title, "Live Tool Calls");

    // The link to the DAW gone: no word of it being ready, live or armed.
    const auto unlinked = ChatPromptDeckModel::standard().renderPlan(false, false);
    // The second argument tells whether the link is there; left out, as in the calls above, it
    // gives the linked plan. Together the two flags give four status texts: READY, LIVE, NO LINK
    // and ANSWERING.
    EXPECT_EQ(unlinked.statusText, "NO LINK");
    EXPECT_EQ(ChatPromptDeckModel::standard().renderPlan(true, false).statusText, "ANSWERING");
    EXPECT_EQ(unlinked.valueScreens[1], (ChatPromptDeckValueScreen{ChatPromptDeckValueScreenKind::tools, "Tools",
                                                                   "OFFLINE", PaneAccent::warning}));
    // Losing the link changes the tools screen only; the first screen stays as it was.
    EXPECT_EQ(unlinked.valueScreens[0], ready.valueScreens[0]);

    // A model's own list supplies the prompts and nothing else: screens and strips are the same as
    // in the standard deck.
    const ChatPromptDeckModel custom{{{"One", "first"}, {"Two", "second"}}};
    const auto plan = custom.renderPlan(false);
    EXPECT_EQ(plan.prompts, custom.prompts);
    EXPECT_EQ(plan.valueScreens, ready.valueScreens);
    EXPECT_EQ(plan.infoStrips, ready.infoStrips);
}

TEST(ChatPaneModels, RawValuesRoundTripExactly) {
    EXPECT_EQ(chatInputActionFromRawValue("send"), ChatInputAction::send);
    EXPECT_EQ(chatInputActionFromRawValue("stop"), ChatInputAction::stop);
    EXPECT_FALSE(chatInputActionFromRawValue("Send"));
    EXPECT_EQ(valueScreenKindFromRawValue("mode"), ChatPromptDeckValueScreenKind::mode);
    EXPECT_EQ(valueScreenKindFromRawValue("tools"), ChatPromptDeckValueScreenKind::tools);
    EXPECT_FALSE(valueScreenKindFromRawValue("Tools"));
    EXPECT_EQ(infoStripKindFromRawValue("liveToolCalls"), ChatPromptDeckInfoStripKind::liveToolCalls);
    EXPECT_EQ(infoStripKindFromRawValue("creativeShortcuts"), ChatPromptDeckInfoStripKind::creativeShortcuts);
    // Differs from the real value in the case of one letter, so a lookup that ignored case would
    // be caught.
    EXPECT_FALSE(infoStripKindFromRawValue("liveToolcalls"));
    for (const auto kind : {ChatPromptDeckInfoStripKind::liveToolCalls, ChatPromptDeckInfoStripKind::creativeShortcuts})
        EXPECT_EQ(infoStripKindFromRawValue(rawValue(kind)), kind);
    // Goes over the full list of accents, so one added there is checked for a matching pair of
    // conversions without touching this test.
    for (const PaneAccent accent : allPaneAccents) EXPECT_EQ(paneAccentFromRawValue(rawValue(accent)), accent);
    EXPECT_EQ(rawValue(PaneAccent::neutral), "neutral");
    EXPECT_FALSE(paneAccentFromRawValue("Info"));
}
