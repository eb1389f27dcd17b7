#include "Views/Components/MelkoRowStack.h"

#include <algorithm>

#include <QChildEvent>
#include <QEvent>

namespace melko {

MelkoRowStack::MelkoRowStack(int spacing, QWidget* parent) : QWidget(parent), m_spacing(spacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int MelkoRowStack::indexOf(QWidget* row) const {
    const auto it = std::find(m_rows.begin(), m_rows.end(), row);
    return it == m_rows.end() ? -1 : int(it - m_rows.begin());
}

void MelkoRowStack::insert(int index, QWidget* row) {
    m_rows.insert(m_rows.begin() + index, row);
    // Sized to the stack's width before it is shown: shown first, its own layout
    // would lay it out at whatever size it had.
    if (testAttribute(Qt::WA_Resized)) row->resize(width(), rowHeight(row, width()));
    row->show();
    changed();
}

void MelkoRowStack::remove(const std::unordered_set<QWidget*>& leaving) {
    if (std::erase_if(m_rows, [&](QWidget* row) { return leaving.count(row) > 0; }) > 0) changed();
}

int MelkoRowStack::heightForWidth(int width) const {
    for (const auto& [known, height] : m_heights)
        if (known == width) return height;
    int height = 0;
    for (QWidget* row : m_rows)
        if (!row->isHidden()) height += rowHeight(row, width) + m_spacing;
    height = std::max(0, height - m_spacing);
    m_heights[m_next] = {width, height};
    m_next = (m_next + 1) % m_heights.size();
    return height;
}

QSize MelkoRowStack::sizeHint() const {
    // Its rows take the width they are given. As high as they are at the last width
    // asked: laying them out at a width nobody shows them at only to answer would
    // be wasted.
    for (const auto& [known, height] : m_heights)
        if (known >= 0) return {minimumSizeHint().width(), height};
    return {minimumSizeHint().width(), 0};
}

QSize MelkoRowStack::minimumSizeHint() const {
    if (!m_minimumWidth) {
        m_minimumWidth = 0;
        for (QWidget* row : m_rows)
            if (!row->isHidden()) m_minimumWidth = std::max(*m_minimumWidth, row->minimumSizeHint().width());
    }
    return {*m_minimumWidth, 0};
}

bool MelkoRowStack::event(QEvent* event) {
    // A row's hint changed, or a row was shown or hidden (a widget without a
    // layout above it is told so).
    if (event->type() == QEvent::LayoutRequest) changed();
    // A row deleted without being taken out first leaves nothing behind.
    if (event->type() == QEvent::ChildRemoved) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (std::erase_if(m_rows, [child](QWidget* row) { return row == child; }) > 0) changed();
    }
    return QWidget::event(event);
}

void MelkoRowStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

int MelkoRowStack::rowHeight(QWidget* row, int width) {
    const int least = row->minimumSizeHint().height();
    return std::max(least, row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height());
}

void MelkoRowStack::changed() {
    m_heights.fill({-1, 0});
    m_minimumWidth.reset();
    updateGeometry();
    place();
}

void MelkoRowStack::place() {
    // Until a layout has sized it, its width is nobody's: rows laid out at it would
    // be laid out again.
    if (!testAttribute(Qt::WA_Resized)) return;
    int y = 0;
    for (QWidget* row : m_rows) {
        if (row->isHidden()) continue;
        const int height = rowHeight(row, width());
        row->setGeometry(0, y, width(), height);
        y += height + m_spacing;
    }
}

}  // namespace melko
