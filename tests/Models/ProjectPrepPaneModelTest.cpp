// The Project Prep tab's texts.

#include <gtest/gtest.h>

#include "Models/ProjectPrep/ProjectPrepPaneModel.h"

namespace melko {
namespace {

using Model = ProjectPrepPaneModel;

// Takes the plans of both states, checks the parts that may differ, then levels those parts and
// compares what is left as a whole.
TEST(ProjectPrepPaneModel, PlansDifferOnlyInHeaderAndPlaceholder) {
    const Model::RenderPlan active = Model::renderPlanFor(Model::State::activeWorkflow);
    Model::RenderPlan placeholder = Model::renderPlanFor(Model::State::placeholder);
    EXPECT_FALSE(active.placeholder);
    // An assertion that stops the test, since the next line dereferences the optional.
    ASSERT_TRUE(placeholder.placeholder);
    EXPECT_EQ(placeholder.placeholder->paragraphs.size(), 2u);
    EXPECT_EQ(active.header.badgeText, "Non-Destructive");
    EXPECT_EQ(active.header.badgeAccent, PaneAccent::info);
    EXPECT_EQ(placeholder.header.badgeAccent, PaneAccent::warning);
    // Once the header is copied over and the placeholder emptied, a difference anywhere else that
    // the equality covers makes the comparison fail. A text meant for one state alone has to live
    // in one of these two parts.
    placeholder.header = active.header;
    placeholder.placeholder.reset();
    EXPECT_EQ(placeholder, active);

    EXPECT_EQ(Model::macOS().state, Model::State::activeWorkflow);
    EXPECT_EQ(Model::macOS().renderPlan, active);
    EXPECT_EQ(Model::windowsPlaceholder().state, Model::State::placeholder);
    EXPECT_EQ(Model::make(Model::State::placeholder), Model::windowsPlaceholder());

    // Shows that the equality used above reaches into nested texts: one wrong letter in the drop
    // zone's prompt must make the plans unequal. Without this, the comparison of the levelled
    // plans could pass while overlooking the drop zone.
    Model::RenderPlan changed = active;
    changed.dropZone.filePickerPrompt = "Opem";
    EXPECT_NE(changed, active);
}

TEST(ProjectPrepPaneModel, TextsAndOrder) {
    const Model::RenderPlan plan = Model::macOS().renderPlan;
    ASSERT_EQ(plan.rationaleRows.size(), 3u);
    EXPECT_EQ(plan.rationaleRows[0].kind, Model::RationaleRow::Kind::spectrumAnalysis);
    EXPECT_EQ(plan.rationaleRows[1].kind, Model::RationaleRow::Kind::clashDetection);
    EXPECT_EQ(plan.rationaleRows[2].kind, Model::RationaleRow::Kind::safeOfflinePrep);
    EXPECT_NE(plan.rationaleRows[2].detail.find("you're ready"), std::string::npos);
    EXPECT_NE(plan.rationaleRows[0].detail.find("metadata \u2014 not"), std::string::npos);
    ASSERT_EQ(plan.signalFlowSteps.size(), 3u);
    // Step numbers count from 1 while the index counts from 0, so the step at index 2 carries
    // number 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plan.signalFlowSteps[static_cast<std::size_t>(i)].number, i + 1);
    EXPECT_EQ(plan.signalFlowSteps[0].text, "Drop or browse for **.als** files");
    EXPECT_EQ(plan.requirements[1], "Original `.als` files are preserved. Melko writes a copy.");
    // This title ends in "files" and the primary button's in "Files": the capitals differ between
    // the two and are both pinned.
    EXPECT_EQ(plan.dropZone.browseTitle, "Browse for .als files");
    EXPECT_EQ(plan.primaryBrowseButtonTitle, "Browse for .als Files");
    EXPECT_EQ(plan.removal.filePickerMessage, "Select Ableton Live Set files to strip Melko devices from");

    const auto& paragraphs = *Model::windowsPlaceholder().renderPlan.placeholder;
    EXPECT_EQ(paragraphs.bodyText("\n\n"), paragraphs.paragraphs[0] + "\n\n" + paragraphs.paragraphs[1]);
    // With no paragraphs the result is empty text, not a lone separator.
    EXPECT_EQ(Model::Placeholder{}.bodyText("--"), "");
}

TEST(ProjectPrepPaneModel, RawValuesAreExact) {
    EXPECT_EQ(projectPrepStateFromRawValue("placeholder"), Model::State::placeholder);
    EXPECT_EQ(projectPrepStateFromRawValue("Placeholder"), std::nullopt);
    EXPECT_EQ(projectPrepStateFromRawValue(""), std::nullopt);
    EXPECT_EQ(rationaleKindFromRawValue("clashDetection"), Model::RationaleRow::Kind::clashDetection);
    EXPECT_EQ(rationaleKindFromRawValue("ClashDetection"), std::nullopt);
    EXPECT_EQ(rawValue(Model::RationaleRow::Kind::safeOfflinePrep), "safeOfflinePrep");
}

}  // namespace
}  // namespace melko
