/*
 * Keeps a column of row widgets in line with a list of automation steps, matching them by step id.
 * The constructor and later updates share one path, setSteps, so the click handler must be stored
 * before it runs. An update can delete rows, so pointers taken from rows() may dangle after it.
 */
#include "Views/Wizard/AutomationStepList.h"

#include <map>

#include <QVBoxLayout>

namespace melko {

AutomationStepList::AutomationStepList(std::vector<AutomationStep> steps, StepClickHandler onStepClicked,
                                       QWidget* parent)
    : QWidget(parent), m_onStepClicked(std::move(onStepClicked)), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    setSteps(steps);
}

StepRow* AutomationStepList::row(const std::string& id) const {
    for (auto* r : m_rows)
        if (r->step().id == id) return r;
    return nullptr;
}

void AutomationStepList::setSteps(const std::vector<AutomationStep>& steps) {
    std::map<std::string, StepRow*> kept;
    for (auto* r : m_rows) {
        // Each row leaves the layout but stays a child widget, so adding it again below gives the
        // new order without rebuilding it.
        m_layout->removeWidget(r);
        kept.emplace(r->step().id, r);
    }
    std::vector<StepRow*> rows;
    rows.reserve(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        StepRow* r = nullptr;
        if (auto it = kept.find(steps[i].id); it != kept.end()) {
            r = it->second;
            kept.erase(it);
            r->setStep(int(i), steps[i]);
        } else {
            r = new StepRow(int(i), steps[i], m_onStepClicked, this);
        }
        m_layout->addWidget(r);
        r->show();
        rows.push_back(r);
    }
    for (auto& [id, r] : kept) delete r;
    m_rows = std::move(rows);
}

}  // namespace melko
