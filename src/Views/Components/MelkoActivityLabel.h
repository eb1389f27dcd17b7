#pragma once
// A compact tag: a small tinted bar and the title upper-cased beside it, on one
// line that shrinks to 0.8 of its size and is never squeezed by its parent.

#include <QColor>
#include <QWidget>

namespace melko {

class MelkoText;

class MelkoActivityLabel : public QWidget {
    Q_OBJECT
public:
    MelkoActivityLabel(const QString& title, const QColor& tint, QWidget* parent = nullptr);
    MelkoText* titleText() const { return m_title; }

private:
    MelkoText* m_title;
};

}  // namespace melko
