// The automation progress panel through a run, and the installation picker.

#include <functional>

#include <QVBoxLayout>

#include "Models/Automation/AutomationFlow.h"
#include "ScreenGallery.h"
#include "Views/Design/MelkoInstrumentBackdrop.h"
#include "Views/Wizard/AbletonInstallationPicker.h"
#include "Views/Wizard/AutomationProgressView.h"

namespace melko::screens {
namespace {

// A backdrop holding one progress panel over a flow it owns, moved on by `script`.
QWidget* progress(std::vector<AutomationStep> steps, const std::function<void(AutomationFlow&)>& script,
                  bool clickable = false) {
    // Handed to the caller as a bare pointer. The flow and the layout are its children, and adding
    // the panel to the layout makes it one too, so deleting the backdrop frees everything.
    auto* stage = new MelkoInstrumentBackdrop;
    auto* flow = new AutomationFlow(std::move(steps), stage);
    // Runs before the panel exists, so the panel is built over the finished state and does not
    // depend on change signals to show it.
    script(*flow);
    auto* layout = new QVBoxLayout(stage);
    layout->setContentsMargins(24, 24, 24, 24);
    // Left empty unless clicks are wanted. The handler set below does nothing, but a set
    // std::function can be told from an empty one.
    StepClickHandler handler;
    if (clickable) handler = [](const AutomationStep&) {};
    layout->addWidget(
        new AutomationProgressView(flow, QStringLiteral("music.note"), QStringLiteral("slider.horizontal.3"), handler));
    layout->addStretch(1);
    return stage;
}

// Completes the steps before the given id and leaves that one active. With steps a, b, c and the
// id b, a is completed, b active and c untouched. An id that is not in the list completes them
// all.
void runUntil(AutomationFlow& flow, const std::string& id) {
    // Walks a copy, so marking steps in the flow cannot disturb the loop or the id being read.
    for (const auto& step : std::vector<AutomationStep>(flow.steps())) {
        flow.markActive(step.id);
        if (step.id == id) return;
        flow.markCompleted(step.id);
    }
}

QWidget* picker(std::vector<AbletonInstallation> all, std::optional<AbletonInstallation> selected) {
    auto* stage = new MelkoInstrumentBackdrop;
    auto* layout = new QVBoxLayout(stage);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new AbletonInstallationPicker(std::move(all), std::move(selected), {}));
    layout->addStretch(1);
    return stage;
}

const QSize panel{560, 980};

// Registration is a side effect of initializing this constant, so linking the file in is enough.
// The widgets are made inside the lambdas, called later, because Qt allows no widget before the
// application object exists.
const bool automationRegistered = registerScreen(
    "automation-progress",
    {
        {"waiting", panel, [] { return progress(AbletonAutomationSteps::makeSteps(), [](AutomationFlow&) {}); }},
        {"active-plugins-tab", panel,
         [] { return progress(AbletonAutomationSteps::makeSteps(), [](auto& f) { runUntil(f, "enable-vst3"); }); }},
        {"arranging-both-windows", panel,
         [] { return progress(AbletonAutomationSteps::makeSteps(), [](auto& f) { runUntil(f, "arrange-windows"); }); }},
        {"failed", panel,
         [] {
             return progress(AbletonAutomationSteps::makeSteps(), [](auto& f) {
                 // The step is made active first, so the picture shows completed steps above the
                 // failure. The long message shows how the text wraps.
                 runUntil(f, "select-melko");
                 f.markError("select-melko",
                             "Melko was not listed as a control surface in Ableton Live's Tempo & MIDI settings. "
                             "Reinstall the remote script, restart Ableton Live and try again; the list only "
                             "refreshes when Live starts.");
             });
         }},
        {"complete-clickable", panel,
         [] {
             return progress(
                 AbletonAutomationSteps::makeVST3Steps(),
                 [](auto& f) {
                     // Takes its ids from a newly made list, which works because the same function
                     // supplied the flow's steps.
                     for (const auto& s : AbletonAutomationSteps::makeVST3Steps()) {
                         f.markActive(s.id);
                         f.markCompleted(s.id);
                     }
                 },
                 true);
         }},
        {"no-steps", {560, 360}, [] { return progress({}, [](AutomationFlow&) {}); }},
    });

const bool pickerRegistered = registerScreen(
    "installation-picker",
    {
        {"two-with-running-copies",
         {560, 320},
         [] {
             // The selected value lists no running copies while the row with the same path lists
             // one, so the two match by path but not in every field.
             return picker(
                 {installation("Ableton Live 12 Suite", "/Applications/Ableton Live 12 Suite.app", {4121}),
                  installation("Ableton Live 11 Standard", "/Applications/Ableton Live 11 Standard.app", {3007, 3311})},
                 installation("Ableton Live 12 Suite", "/Applications/Ableton Live 12 Suite.app", {}));
         }},
        {"none-selected-long-path",
         {420, 320},
         [] {
             // A long path in a narrow picture, with no row selected.
             return picker({installation("Ableton Live",
                                         "/Users/someone/Music/Archive/2019/Old Machines/Backups/"
                                         "Studio A/Applications/Ableton Live 10 Lite.app",
                                         {}),
                            installation("Live", "/Applications/Live.app", {})},
                           std::nullopt);
         }},
        {"empty", {420, 140}, [] { return picker({}, std::nullopt); }},
    });

}  // namespace
}  // namespace melko::screens
