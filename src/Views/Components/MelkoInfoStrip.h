#pragma once
// A notice row: a tinted symbol, a title above a detail, on a surface panel.

#include <QColor>

#include "Views/Components/MelkoPanel.h"

namespace melko {

class MelkoText;

class MelkoInfoStrip : public MelkoPanel {
    Q_OBJECT
public:
    MelkoInfoStrip(const QString& icon, const QString& title, const QString& detail, const QColor& tint,
                   QWidget* parent = nullptr);
    MelkoText* titleText() const { return m_title; }
    MelkoText* detailText() const { return m_detail; }
    QString icon() const { return m_icon; }
    QColor tint() const { return m_tint; }

private:
    QString m_icon;
    QColor m_tint;
    MelkoText* m_title;
    MelkoText* m_detail;
};

}  // namespace melko
