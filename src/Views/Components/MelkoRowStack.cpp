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

int MelkoRowStack::indexOf(const void* key) const {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [key](const Entry& e) { return e.key == key; });
    return it == m_entries.end() ? -1 : int(it - m_entries.begin());
}

int MelkoRowStack::heightOf(int index) const {
    return entryHeight(m_entries[std::size_t(index)], width());
}

void MelkoRowStack::insert(int index, QWidget* row, const void* key) {
    m_entries.insert(m_entries.begin() + index, Entry{key ? key : row, row});
    // Sized to the stack's width before it is shown: shown first, its own layout
    // would lay it out at whatever size it had.
    if (testAttribute(Qt::WA_Resized)) row->resize(width(), rowHeight(row, width()));
    row->show();
    changed();
}

void MelkoRowStack::insertSpace(int index, const void* key, int height) {
    m_entries.insert(m_entries.begin() + index, Entry{key, nullptr, std::max(0, height), width()});
    changed();
}

QWidget* MelkoRowStack::release(int index) {
    Entry& entry = m_entries[std::size_t(index)];
    QWidget* row = entry.row;
    if (!row) return nullptr;
    entry.spaceHeight = row->isHidden() ? 0 : row->height();
    entry.spaceWidth = width();
    entry.row = nullptr;
    // Out of sight rather than hidden: hiding tells every widget inside, and a long
    // reply holds thousands.
    row->move(0, -row->height() - 1);
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    changed();
    return row;
}

void MelkoRowStack::fill(int index, QWidget* row) {
    Entry& entry = m_entries[std::size_t(index)];
    entry.row = row;
    // Back in sight: it takes the pointer again, as it did before it was let go.
    row->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (testAttribute(Qt::WA_Resized)) row->setGeometry(0, entry.top, width(), rowHeight(row, width()));
    row->show();
    changed();
}

void MelkoRowStack::remove(const std::unordered_set<const void*>& keys) {
    if (std::erase_if(m_entries, [&](const Entry& e) { return keys.count(e.key) > 0; }) > 0) changed();
}

int MelkoRowStack::entryHeight(const Entry& entry, int width) const {
    if (entry.row) return entry.row->isHidden() ? 0 : rowHeight(entry.row, width);
    const qint64 height = spaceHeight(entry, width);
    if (m_spaceScale >= 1.0 || height <= 0) return int(std::min<qint64>(height, QWIDGETSIZE_MAX));
    return int(std::clamp<qint64>(qint64(double(height) * m_spaceScale), 1, QWIDGETSIZE_MAX));
}

qint64 MelkoRowStack::spaceHeight(const Entry& entry, int width) {
    if (entry.spaceWidth <= 0 || width <= 0 || width == entry.spaceWidth) return entry.spaceHeight;
    // A space measured at another width: its text wraps to fewer or more lines
    // about as the width changes; the first line's worth stays what it was.
    constexpr int kOneLine = 48;
    const int fixed = std::min(entry.spaceHeight, kOneLine);
    return fixed + qint64(entry.spaceHeight - fixed) * entry.spaceWidth / width;
}

void MelkoRowStack::setSpaceScale(double scale) {
    scale = std::clamp(scale, 0.0, 1.0);
    if (scale == m_spaceScale) return;
    m_spaceScale = scale;
    changed();
}

MelkoRowStack::Heights MelkoRowStack::heights(int width) const {
    Heights out;
    bool any = false;
    for (const Entry& entry : m_entries) {
        if (entry.row && entry.row->isHidden()) continue;
        any = true;
        out.rows += m_spacing;
        if (entry.row) out.rows += rowHeight(entry.row, width);
        else out.spaces += spaceHeight(entry, width);
    }
    if (any) out.rows -= m_spacing;
    return out;
}

int MelkoRowStack::heightForWidth(int width) const {
    for (const auto& [known, height] : m_heights)
        if (known == width) return height;
    int height = 0;
    for (const Entry& entry : m_entries)
        if (!entry.row || !entry.row->isHidden()) height += entryHeight(entry, width) + m_spacing;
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
        for (const Entry& entry : m_entries)
            if (entry.row && !entry.row->isHidden())
                m_minimumWidth = std::max(*m_minimumWidth, entry.row->minimumSizeHint().width());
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
        if (std::erase_if(m_entries, [child](const Entry& e) { return e.row == child; }) > 0) changed();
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
    for (Entry& entry : m_entries) {
        entry.top = y;
        if (entry.row && entry.row->isHidden()) continue;
        const int height = entryHeight(entry, width());
        if (entry.row) entry.row->setGeometry(0, y, width(), height);
        y += height + m_spacing;
    }
}

}  // namespace melko
