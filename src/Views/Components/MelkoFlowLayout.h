#pragma once
// A row that wraps: items left to right at their own width, centred on their line,
// and an item that no longer fits on the line starts the next one, so a narrow
// window keeps every text whole instead of squeezing it. An item added with
// Qt::AlignRight, and every item after it on its line, stands at the line's trailing
// end (a flexible space before it). An item wider than the whole row gets the row's
// width.

#include <QLayout>
#include <QList>

namespace melko {

class MelkoFlowLayout : public QLayout {
public:
    explicit MelkoFlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 8);
    ~MelkoFlowLayout() override;

    void setHorizontalSpacing(int spacing);
    void setVerticalSpacing(int spacing);
    // Adds `widget`; Qt::AlignRight puts it (and what follows on its line) at the trailing end.
    void addWidget(QWidget* widget, Qt::Alignment alignment = {});

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (or only measures); returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_hSpacing;
    int m_vSpacing;
};

}  // namespace melko
