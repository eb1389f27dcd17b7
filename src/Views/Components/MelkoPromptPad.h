#pragma once
// A clickable suggestion card: symbol, title and subtitle on the prompt-card
// surface, lifting under the pointer (spring) and dimming to 0.84 while pressed.

#include <functional>

#include "Views/Components/MelkoTapButton.h"

namespace melko {

class MelkoText;

class MelkoPromptPad : public MelkoTapButton {
    Q_OBJECT
public:
    MelkoPromptPad(const QString& icon, const QString& title, const QString& subtitle, std::function<void()> action,
                   QWidget* parent = nullptr);

    bool isHovering() const { return m_hovering; }
    // 0 at rest, 1 fully lifted.
    double hoverProgress() const { return m_hover; }
    MelkoText* titleText() const { return m_title; }
    MelkoText* subtitleText() const { return m_subtitle; }
    // Shows the hovered look as if the pointer were over the card.
    void setHovering(bool hovering);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_action;
    bool m_hovering = false;
    double m_hover = 0;
    MelkoText* m_title;
    MelkoText* m_subtitle;
};

}  // namespace melko
