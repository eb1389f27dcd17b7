#pragma once
// The text cursor behind a reply that is still streaming: a 2 x 10 bar that
// fades out and in (0.6 s each way) for as long as it is on screen.

#include <QWidget>

class QAbstractAnimation;

namespace melko {

class MelkoStreamingCursor : public QWidget {
    Q_OBJECT
public:
    explicit MelkoStreamingCursor(QWidget* parent = nullptr);
    double barOpacity() const { return m_opacity; }
    bool isBlinking() const;
    QSize sizeHint() const override { return {4, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_opacity = 1.0;
    QAbstractAnimation* m_blink = nullptr;
};

}  // namespace melko
