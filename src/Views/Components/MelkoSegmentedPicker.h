#pragma once
// A segmented picker: one rounded control of equal segments, the chosen one lit in
// the accent. A click on another segment emits picked(index); the caller decides
// whether the choice stands (setCurrentIndex), so a refused change stays unshown.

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
    // The segment's rectangle (tests click it).
    QRect segmentRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void picked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QStringList m_titles;
    int m_current;
};

}  // namespace melko
