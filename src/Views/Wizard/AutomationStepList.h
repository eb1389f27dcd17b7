#pragma once
// The column of step rows, rows 4 points apart. A row stays the same widget
// (its pulse and animations kept) for as long as a step with its id is listed.

#include <vector>

#include <QWidget>

#include "Views/Wizard/StepRow.h"

class QVBoxLayout;

namespace melko {

class AutomationStepList : public QWidget {
    Q_OBJECT
public:
    AutomationStepList(std::vector<AutomationStep> steps, StepClickHandler onStepClicked, QWidget* parent = nullptr);

    void setSteps(const std::vector<AutomationStep>& steps);
    // In list order.
    const std::vector<StepRow*>& rows() const { return m_rows; }
    StepRow* row(const std::string& id) const;

private:
    StepClickHandler m_onStepClicked;
    QVBoxLayout* m_layout;
    std::vector<StepRow*> m_rows;
};

}  // namespace melko
