#pragma once
// A column of rows stacked at their own heights, without a layout. Showing a widget
// lays out at once every layout above it, at the height that layout has now: a
// layout of many rows squeezed them all into its old height and stretched them
// back, laying out each again for every row added. Here a row is only ever given
// its own height at the stack's width, and the layouts above a row stop here.

#include <array>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QWidget>

namespace melko {

class MelkoRowStack : public QWidget {
public:
    explicit MelkoRowStack(int spacing, QWidget* parent = nullptr);

    const std::vector<QWidget*>& rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }
    int indexOf(QWidget* row) const;
    // The row, a child of this stack already, is sized to the stack's width and shown.
    // Rows hidden later take no room until shown again.
    void insert(int index, QWidget* row);
    void append(QWidget* row) { insert(count(), row); }
    void remove(const std::unordered_set<QWidget*>& leaving);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static int rowHeight(QWidget* row, int width);
    void changed();
    void place();

    int m_spacing;
    std::vector<QWidget*> m_rows;
    mutable std::array<std::pair<int, int>, 3> m_heights{{{-1, 0}, {-1, 0}, {-1, 0}}};
    mutable std::size_t m_next = 0;
    mutable std::optional<int> m_minimumWidth;
};

}  // namespace melko
