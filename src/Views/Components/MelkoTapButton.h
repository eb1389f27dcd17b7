#pragma once
// The plain clickable look: the button's content dims to `pressedOpacity` while
// pressed (eased out over 0.1 s) and its whole rectangle takes the click, at least
// 24 points on each side however little it shows. The
// content's own widgets never take the mouse. The keyboard's focus shows as a ring
// over the content (a capsule unless told otherwise: FocusRing::of(button)).

#include <QAbstractButton>
#include <QBoxLayout>

#include "Views/Design/SurfaceSpec.h"

namespace melko {

class MelkoTapButton : public QAbstractButton {
    Q_OBJECT
public:
    // The least side of a target the pointer must hit.
    static constexpr int leastTargetSize = 24;

    explicit MelkoTapButton(double pressedOpacity = 0.84, QWidget* parent = nullptr);

    // The button's content; add widgets here (they are made transparent to the mouse).
    QHBoxLayout* contentLayout() const { return m_layout; }
    double pressedOpacity() const { return m_pressedOpacity; }
    // The opacity the content is drawn at now.
    double contentOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool event(QEvent* event) override;

private:
    void followPressed();

    double m_pressedOpacity;
    QHBoxLayout* m_layout;
    bool m_shownDown = false;
};

// A row that is selected or not: full width, content at the leading edge, the
// selectable-row surface behind it, a rounded (radius 20) hit area; pressing
// changes nothing.
class MelkoSelectableRowButton : public QAbstractButton {
    Q_OBJECT
public:
    MelkoSelectableRowButton(bool isSelected, bool usesProminentSelection, QColor selectionTint,
                             QWidget* parent = nullptr);

    QHBoxLayout* contentLayout() const { return m_layout; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    SurfaceSpec spec() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void applyShadow();

    bool m_selected;
    bool m_prominent;
    QColor m_tint;
    QHBoxLayout* m_layout;
};

// Makes `widget` and everything inside it transparent to the mouse.
void passMouseThrough(QWidget* widget);

}  // namespace melko
