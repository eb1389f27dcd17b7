#pragma once
// An LCD-style readout: a label above a value in an accent colour, on a display
// panel with a lamp at the top-trailing corner and six ticks at the bottom.

#include <QColor>

#include "Views/Components/MelkoPanel.h"

namespace melko {

class MelkoText;

class MelkoValueScreen : public MelkoPanel {
    Q_OBJECT
public:
    MelkoValueScreen(const QString& label, const QString& value, const QColor& accent, QWidget* parent = nullptr);
    void setValue(const QString& value);
    void setAccent(const QColor& accent);
    MelkoText* labelText() const { return m_label; }
    MelkoText* valueText() const { return m_value; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor m_accent;
    MelkoText* m_label;
    MelkoText* m_value;
    QWidget* m_light;
};

}  // namespace melko
