#pragma once
// A segmented picker: one rounded control of equal segments, the chosen one lit in
// the accent. A click on another segment (pressed and released over it, anywhere
// in its share of the control, rim included) emits picked(index); the caller
// decides whether the choice stands (setCurrentIndex), so a refused change stays
// unshown. Tab stops at it; the arrow keys pick the segment before or after the
// chosen one.

#include <QStringList>
#include <QWidget>

namespace melko {

class MelkoSegmentedPicker : public QWidget {
    Q_OBJECT
public:
    MelkoSegmentedPicker(QStringList titles, int currentIndex, QWidget* parent = nullptr);
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    const QStringList& titles() const { return m_titles; }
    // The segment's lit rectangle (tests click it).
    QRect segmentRect(int index) const;
    // The segment whose share of the control holds `pos`, or -1 outside it.
    int segmentAt(const QPoint& pos) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void picked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_pressed = -1;
    QStringList m_titles;
    int m_current;
};

}  // namespace melko
