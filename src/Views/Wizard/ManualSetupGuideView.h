#pragma once
// The manual setup guide: a hint strip, three numbered step cards (the last two
// with screenshots of Live's settings pages) and "Done — Finish Setup".

#include <functional>

#include <QWidget>

#include "Models/Wizard/AbletonManualSetupGuide.h"

class QPushButton;

namespace melko {

class ManualSetupStepView;
class MelkoText;

class ManualSetupGuideView : public QWidget {
    Q_OBJECT
public:
    ManualSetupGuideView(AbletonManualSetupGuide guide, std::function<void()> onFinish, QWidget* parent = nullptr);

    QWidget* hintStrip() const { return m_hint; }
    const std::vector<ManualSetupStepView*>& steps() const { return m_steps; }
    QPushButton* finishButton() const { return m_finish; }

private:
    QWidget* m_hint;
    std::vector<ManualSetupStepView*> m_steps;
    QPushButton* m_finish;
};

}  // namespace melko
