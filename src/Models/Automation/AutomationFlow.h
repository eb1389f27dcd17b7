#pragma once
// The observable step list of one automation run and the step being worked on.
// Main thread; one signal per property write.

#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Models/Automation/AutomationStep.h"

namespace melko {

class AutomationFlow : public QObject {
    Q_OBJECT

public:
    explicit AutomationFlow(std::vector<AutomationStep> steps, QObject* parent = nullptr);

    const std::vector<AutomationStep>& steps() const { return m_steps; }
    std::optional<int> currentStepIndex() const { return m_currentStepIndex; }
    std::optional<IllustrationState> currentIllustration() const;

    // Each acts on the first step with this id; an unknown id changes nothing.
    void markActive(const std::string& id);
    void markCompleted(const std::string& id);
    void markError(const std::string& id, const std::string& message);

Q_SIGNALS:
    void stepsChanged();
    void currentStepIndexChanged();

private:
    std::optional<int> indexOf(const std::string& id) const;
    void setState(int index, AutomationStepState state);
    void setCurrentStepIndex(std::optional<int> index);

    std::vector<AutomationStep> m_steps;
    std::optional<int> m_currentStepIndex;
};

namespace AbletonAutomationSteps {

std::vector<AutomationStep> makeSteps();
std::vector<AutomationStep> makeWizardSteps();
std::vector<AutomationStep> makeVST3Steps();

}  // namespace AbletonAutomationSteps

}  // namespace melko
