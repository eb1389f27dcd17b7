#pragma once
// A text that opens a page: drawn in the link colour (accentBright), underlined
// while the pointer is over it, with the pointing hand. Its box is exactly its
// text, which takes the click.

#include <QAbstractButton>

namespace melko {

class MelkoLink : public QAbstractButton {
    Q_OBJECT
public:
    MelkoLink(const QString& text, const QFont& font, QWidget* parent = nullptr);

    QColor color() const;
    bool isUnderlined() const { return underMouse() || isDown(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace melko
