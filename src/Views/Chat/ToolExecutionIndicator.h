#pragma once
// The floating panel that names the running tool: a breathing amber lamp, four
// level bars swinging between two height sets, and "Running <name>..." (or, for a
// message sent after a stop, "Waiting for <name> to finish...").

#include <array>

#include <QWidget>

class QVariantAnimation;

namespace melko {

class MelkoText;

class ToolExecutionIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<int, 4> restHeights = {15, 8, 13, 10};
    static constexpr std::array<int, 4> swungHeights = {9, 14, 11, 16};

    explicit ToolExecutionIndicator(const QString& toolName, QWidget* parent = nullptr);
    void setToolName(const QString& toolName);
    void setWaitingFor(const QString& toolName);
    QString text() const;
    // The bars' heights now.
    std::array<double, 4> barHeights() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showText(const QString& text);

    MelkoText* m_text;
    QWidget* m_bars;
    double m_phase = 0;
    QVariantAnimation* m_swing = nullptr;
};

}  // namespace melko
