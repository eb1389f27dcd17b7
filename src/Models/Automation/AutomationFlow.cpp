/*
 * Holds the steps of a run and the index of the current one, and builds the step lists such a flow
 * starts from. The mark functions look a step up by id and then go through two setters, which
 * write first and emit afterwards, so a listener reads the new value. Activating or completing a
 * step can touch both properties, and the step's state is then announced before the index.
 */
#include "Models/Automation/AutomationFlow.h"

#include <algorithm>

#include "Platform/PlatformWords.h"

namespace melko {

AutomationFlow::AutomationFlow(std::vector<AutomationStep> steps, QObject* parent)
    : QObject(parent), m_steps(std::move(steps)) {}

// The index needs no bounds check: it only ever comes from indexOf(), and the list keeps its
// length after construction.
std::optional<IllustrationState> AutomationFlow::currentIllustration() const {
    if (!m_currentStepIndex) return std::nullopt;
    return m_steps[static_cast<std::size_t>(*m_currentStepIndex)].illustration;
}

std::optional<int> AutomationFlow::indexOf(const std::string& id) const {
    const auto it = std::find_if(m_steps.begin(), m_steps.end(), [&](const auto& s) { return s.id == id; });
    if (it == m_steps.end()) return std::nullopt;
    return static_cast<int>(it - m_steps.begin());
}

void AutomationFlow::setState(int index, AutomationStepState state) {
    m_steps[static_cast<std::size_t>(index)].state = std::move(state);
    Q_EMIT stepsChanged();
}

void AutomationFlow::setCurrentStepIndex(std::optional<int> index) {
    m_currentStepIndex = index;
    Q_EMIT currentStepIndexChanged();
}

// A step that was active before keeps its state; only the index moves on. A slot on stepsChanged
// still sees the old index here, as that is written second.
void AutomationFlow::markActive(const std::string& id) {
    const auto index = indexOf(id);
    if (!index) return;
    setState(*index, AutomationStepState::active());
    setCurrentStepIndex(index);
}

// The index is cleared only if it points at this step: completing step 2 while step 3 is current
// leaves 3 current.
void AutomationFlow::markCompleted(const std::string& id) {
    const auto index = indexOf(id);
    if (!index) return;
    setState(*index, AutomationStepState::completed());
    if (m_currentStepIndex == index) setCurrentStepIndex(std::nullopt);
}

// The index stays put, so currentIllustration() keeps showing the step that failed if it was the
// current one.
void AutomationFlow::markError(const std::string& id, const std::string& message) {
    const auto index = indexOf(id);
    if (!index) return;
    setState(*index, AutomationStepState::error(message));
}

namespace AbletonAutomationSteps {

std::vector<AutomationStep> makeSteps() {
    struct Row {
        const char* id;
        const char* title;
        ActiveWindow window;
        const char* highlight;
    };
    // Row order is the order of the list. makeVST3Steps() picks rows out by id, so an id renamed
    // here has to change there too.
    static const Row rows[] = {
        {"arrange-windows", "Arrange windows side by side", ActiveWindow::both, nullptr},
        {"authorize-automation", nullptr, ActiveWindow::left, nullptr},  // the platform's words
        {"launch-ableton", "Launch Ableton Live", ActiveWindow::right, nullptr},
        {"position-ableton", "Position Ableton window", ActiveWindow::right, nullptr},
        {"open-settings", "Open Ableton Settings", ActiveWindow::right, "settings"},
        {"plugins-tab", "Navigate to Plug-Ins tab", ActiveWindow::right, "plugins-tab"},
        {"enable-vst3", "Enable VST3 plugins", ActiveWindow::right, "plugins-tab"},
        {"midi-tab", "Navigate to MIDI tab", ActiveWindow::right, "midi-tab"},
        {"select-melko", "Select Melko control surface", ActiveWindow::right, "midi-tab"},
        {"close-settings", "Close Settings", ActiveWindow::right, nullptr},
        {"restore-windows", "Restore windows", ActiveWindow::both, nullptr},
    };
    std::vector<AutomationStep> steps;
    for (const Row& row : rows) {
        IllustrationState illustration;
        illustration.activeWindow = row.window;
        // A null highlight must not reach the string, which cannot be built from a null pointer;
        // the region stays empty instead.
        if (row.highlight) illustration.highlightRegion = row.highlight;
        const std::string title = row.title ? row.title : PlatformWords::current().authorizeAutomationStep;
        steps.push_back({row.id, title, AutomationStepState::pending(), illustration});
    }
    return steps;
}

std::vector<AutomationStep> makeWizardSteps() {
    return makeSteps();
}

// Drops the two MIDI rows, leaving nine of the eleven steps in their order.
std::vector<AutomationStep> makeVST3Steps() {
    auto steps = makeSteps();
    std::erase_if(steps, [](const auto& s) { return s.id == "midi-tab" || s.id == "select-melko"; });
    return steps;
}

}  // namespace AbletonAutomationSteps

}  // namespace melko
