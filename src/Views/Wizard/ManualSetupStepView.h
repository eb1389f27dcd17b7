#pragma once
// One numbered card of the manual setup guide: the number in an accent disc, the
// instruction with its "**" runs in bold, and optionally a screenshot of the
// settings page (its description spoken, not shown).

#include <optional>

#include <QWidget>

class QLabel;

namespace melko {

struct GuideScreenshot {
    QString name;
    QString description;
};

class ManualSetupStepView : public QWidget {
    Q_OBJECT
public:
    ManualSetupStepView(int number, const QString& instruction, std::optional<GuideScreenshot> screenshot = {},
                        QWidget* parent = nullptr);

    QLabel* instructionLabel() const { return m_instruction; }
    // Absent without a screenshot.
    QWidget* screenshotView() const { return m_screenshot; }
    // The resource path of a screenshot name (":/melko/guide/<name>.png").
    static QString screenshotPath(const QString& name);
    // Rich text of `instruction`: every character escaped, runs between "**" pairs
    // bold; an unpaired "**" stays as written.
    static QString boldRunsHtml(const QString& instruction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_instruction;
    QWidget* m_screenshot = nullptr;
};

}  // namespace melko
