#include "Views/Components/MelkoRowStack.h"

#include <algorithm>

#include <QAccessibleWidget>
#include <QChildEvent>
#include <QEvent>
#include <QPointer>
#include <QWindow>

#include "Views/Components/AccessibleFactory.h"
#include "Views/Components/ReadOnlyAccessibleText.h"

namespace melko {

namespace {

// A space read out as a paragraph of its reader's text: where the row will be,
// with nothing of it on screen yet.
class AccessibleSpace : public QAccessibleInterface, public ReadOnlyAccessibleText {
public:
    AccessibleSpace(MelkoRowStack* stack, const void* key) : m_stack(stack), m_key(key) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
    }
    bool isValid() const override { return m_stack && m_stack->indexOf(m_key) >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_stack && m_stack->window() ? m_stack->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_stack ? QAccessible::queryAccessibleInterface(m_stack.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name && m_stack ? m_stack->readSpace(m_key).name : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const int index = m_stack->indexOf(m_key);
        return {m_stack->mapToGlobal(QPoint(0, m_stack->topOf(index))),
                QSize(m_stack->width(), m_stack->heightOf(index))};
    }
    QAccessible::Role role() const override { return QAccessible::Paragraph; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        state.multiLine = true;
        state.invisible = !m_stack || !m_stack->isVisible();
        return state;
    }

    QString text(int start, int end) const override { return ReadOnlyAccessibleText::text(start, end); }
    QString wholeText() const override { return m_stack ? m_stack->readSpace(m_key).text : QString(); }

private:
    QPointer<MelkoRowStack> m_stack;
    const void* m_key;
};

// The stack's places in their order, spaces among them.
class AccessibleRowStack : public QAccessibleWidget {
public:
    explicit AccessibleRowStack(MelkoRowStack* stack) : QAccessibleWidget(stack, QAccessible::Grouping) {}

    int childCount() const override { return int(stack()->readablePlaces().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto places = stack()->readablePlaces();
        if (index < 0 || std::size_t(index) >= places.size()) return nullptr;
        const auto [row, key] = places[std::size_t(index)];
        return row ? QAccessible::queryAccessibleInterface(row) : stack()->spaceInterface(key);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto places = stack()->readablePlaces();
        for (std::size_t i = 0; i < places.size(); ++i) {
            const auto [row, key] = places[i];
            if ((row && child->object() == row) || (!row && stack()->spaceInterface(key) == child)) return int(i);
        }
        return -1;
    }

private:
    MelkoRowStack* stack() const { return static_cast<MelkoRowStack*>(widget()); }
};

}  // namespace

MelkoRowStack::MelkoRowStack(int spacing, QWidget* parent) : QWidget(parent), m_spacing(spacing) {
    readWidgetsAs<MelkoRowStack, AccessibleRowStack>();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

MelkoRowStack::~MelkoRowStack() {
    forgetSpaceInterfaces(true);
}

std::vector<std::pair<QWidget*, const void*>> MelkoRowStack::readablePlaces() const {
    std::vector<std::pair<QWidget*, const void*>> places;
    for (const Entry& entry : m_entries) {
        if (entry.row ? entry.row->isHidden() : !m_spaceReader) continue;
        places.emplace_back(entry.row, entry.key);
    }
    return places;
}

QAccessibleInterface* MelkoRowStack::spaceInterface(const void* key) {
    if (const auto found = m_spaceIds.find(key); found != m_spaceIds.end())
        return QAccessible::accessibleInterface(found->second);
    auto* space = new AccessibleSpace(this, key);
    m_spaceIds[key] = QAccessible::registerAccessibleInterface(space);
    return space;
}

void MelkoRowStack::forgetSpaceInterfaces(bool all) {
    for (auto it = m_spaceIds.begin(); it != m_spaceIds.end();) {
        const int index = all ? -1 : indexOf(it->first);
        if (index >= 0 && !m_entries[std::size_t(index)].row) {
            ++it;
            continue;
        }
        if (QAccessible::isActive()) {
            QAccessibleEvent gone(QAccessible::accessibleInterface(it->second), QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&gone);
        }
        QAccessible::deleteAccessibleInterface(it->second);
        it = m_spaceIds.erase(it);
    }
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
    // A place that holds its row now, or is gone, has no stand-in any more.
    if (!m_spaceIds.empty()) forgetSpaceInterfaces(false);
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
