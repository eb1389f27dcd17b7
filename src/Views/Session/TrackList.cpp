/*
 * Shows the tracks as a scrolling column of equally tall cards and builds a card when it comes
 * near the viewport. setTracks matches the new tracks to the kept slots by key, gives each new one
 * an empty holder of the card height, and records the order in m_order. buildVisible then turns
 * the scroll offset into a range of positions, and applyTo makes or updates the rows in it.
 * Scrolling, resizing and showing the list run the same step, so a dirty row out of range waits
 * there until it is reached. Each key in m_order must have a slot in m_slots, since the lookups do
 * not check for one.
 */
#include "Views/Session/TrackList.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Views/Components/FocusRing.h"
#include "Views/Session/TrackRow.h"

namespace melko {

// One track's place in the list. The holder is a child of the container, which owns it, so
// dropping a slot does not delete its widgets. row stays null until the position is first built;
// dirty means that the row does not yet show track.
struct TrackList::Slot {
    QWidget* holder = nullptr;
    QVBoxLayout* layout = nullptr;
    TrackRow* row = nullptr;
    TrackInfo track;
    int shownPosition = -1;
    bool dirty = true;
};

namespace {

// Ids can repeat (placeholder tracks carry none): the n-th use of an id is its own key.
std::vector<std::string> keysOf(const std::vector<TrackInfo>& tracks) {
    // The count starts at 0 for each id, so ids 7, 7, 9 give "7#0", "7#1", "9#0". Tracks that
    // share an id are therefore matched by their order among themselves.
    std::unordered_map<std::int64_t, int> seen;
    std::vector<std::string> keys;
    keys.reserve(tracks.size());
    for (const TrackInfo& t : tracks) keys.push_back(std::to_string(t.id) + "#" + std::to_string(seen[t.id]++));
    return keys;
}

}  // namespace

TrackList::TrackList(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    m_container = new QWidget;
    m_container->setAutoFillBackground(false);
    m_layout = new QVBoxLayout(m_container);
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(12);
    // The container is stretched to fill the viewport; this takes the spare height, so a short
    // list stays at the top.
    m_layout->addStretch(1);
    setWidget(m_container);
    FocusRing::of(this)->setRadius(28);  // the inset panel's corners
    setAccessibleName(QStringLiteral("Tracks"));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisible(); });
}

// Defined here because destroying the slot map needs the complete Slot type, which the header only
// declares.
TrackList::~TrackList() = default;

// Decides whether a kept row must be refreshed: a change in a field not compared here does not by
// itself mark the slot dirty.
bool TrackList::sameTrack(const TrackInfo& a, const TrackInfo& b) {
    return a.id == b.id && a.name == b.name && a.type == b.type && a.isMuted == b.isMuted && a.isSoloed == b.isSoloed &&
           a.isArmed == b.isArmed && a.clipCount == b.clipCount && a.isGroup == b.isGroup && a.hasMelko == b.hasMelko &&
           a.devices == b.devices;
}

QSize TrackList::minimumSizeHint() const {
    const QMargins margins = m_layout->contentsMargins();
    return {QScrollArea::minimumSizeHint().width(), rowHeight() + margins.top() + margins.bottom()};
}

// Measures a sample row that is never shown, once, and keeps the result. Holders, the minimum size
// and the visible range all use this one number.
int TrackList::rowHeight() const {
    if (m_rowHeight > 0) return m_rowHeight;
    TrackInfo sample;
    sample.name = "Sample";
    sample.type = "audio";
    sample.devices.push_back(TrackDeviceInfo{0, "Sample", "Sample", "audio_effect", true});
    TrackRow probe(sample, 0);
    probe.ensurePolished();
    m_rowHeight = probe.sizeHint().height();
    return m_rowHeight;
}

void TrackList::setTracks(const std::vector<TrackInfo>& tracks) {
    m_touched = 0;
    std::vector<std::string> keys = keysOf(tracks);
    std::unordered_map<std::string, std::unique_ptr<Slot>> next;
    next.reserve(keys.size());
    const int height = rowHeight();
    // A row holder added to the shown list is shown later on its own, laying out every row again;
    // new holders are added while the list is hidden so one show covers them all.
    const bool containerShown = m_container->isVisible();
    bool hidden = false;
    // Hiding the container takes the focus from a widget inside it. The pointer clears itself if
    // that widget is deleted along with a departed track.
    QPointer<QWidget> focused =
        m_container->isAncestorOf(QApplication::focusWidget()) ? QApplication::focusWidget() : nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto found = m_slots.find(keys[i]);
        std::unique_ptr<Slot> slot;
        if (found != m_slots.end()) {
            slot = std::move(found->second);
            // Whatever is still in m_slots after the loop belongs to tracks that are gone.
            m_slots.erase(found);
            // A move alone also makes the row dirty, because the row shows its position as a
            // number.
            if (!sameTrack(slot->track, tracks[i]) || slot->shownPosition != static_cast<int>(i)) {
                slot->track = tracks[i];
                slot->dirty = true;
            }
        } else {
            if (containerShown && !hidden) {
                m_container->hide();
                hidden = true;
            }
            slot = std::make_unique<Slot>();
            slot->holder = new QWidget(m_container);
            // An unbuilt track takes the same space as a built one, so the scroll range does not
            // shift as rows appear.
            slot->holder->setFixedHeight(height);
            slot->layout = new QVBoxLayout(slot->holder);
            slot->layout->setContentsMargins(0, 0, 0, 0);
            slot->track = tracks[i];
        }
        next.emplace(keys[i], std::move(slot));
    }
    // Tracks that left the set take their rows with them.
    for (auto& [key, slot] : m_slots) delete slot->holder;
    m_slots = std::move(next);
    // With the same keys in the same order the layout is left as it is. Otherwise only the layout
    // items are deleted; the holders stay children of the container and are added again.
    if (keys != m_order) {
        while (m_layout->count() > 0) delete m_layout->takeAt(0);
        for (const std::string& key : keys) m_layout->addWidget(m_slots[key]->holder);
        m_layout->addStretch(1);
        m_order = std::move(keys);
        m_focusOrderStale = true;
    }
    m_container->adjustSize();
    if (hidden) {
        m_container->show();
        if (focused) focused->setFocus();
    }
    buildVisible();
}

// Rows not built yet need nothing here: applyTo passes them m_linked when it makes them.
void TrackList::setLinked(bool linked) {
    if (linked == m_linked) return;
    m_linked = linked;
    for (auto& [key, slot] : m_slots)
        if (slot->row) slot->row->setLinked(linked);
}

void TrackList::applyTo(Slot& slot, int position) {
    if (!slot.dirty && slot.row) return;
    ++m_touched;
    // setTrack cannot change the panel styles a row chose when it was built, so a change in either
    // flag calls for a new row.
    const bool structural = slot.row && (slot.row->track().isGroup != slot.track.isGroup ||
                                         slot.row->track().hasMelko != slot.track.hasMelko);
    if (!slot.row || structural) {
        delete slot.row;
        slot.row = new TrackRow(slot.track, position, slot.holder);
        slot.row->setLinked(m_linked);
        slot.layout->addWidget(slot.row);
        slot.row->show();
        m_focusOrderStale = true;
    } else {
        slot.row->setTrack(slot.track, position);
    }
    slot.shownPosition = position;
    slot.dirty = false;
}

// Cheap to repeat, as applyTo returns at once for a clean row. Rows that scroll out of range are
// kept.
void TrackList::buildVisible() {
    if (m_order.empty()) return;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    const int stride = rowHeight() + m_layout->spacing();
    const int margin = m_layout->contentsMargins().top();
    // Rows are of one height, so the visible range follows from the scroll offset.
    const int first = std::max(0, (top - margin) / stride - 1);
    // One extra row is built at each end. With a stride of 200, a margin of 12, an offset of 1012
    // and a viewport of 600, first is 1000 / 200 - 1 = 4 and last is 1600 / 200 + 1 = 9.
    const int last = std::min(static_cast<int>(m_order.size()) - 1, (bottom - margin) / stride + 1);
    for (int i = first; i <= last; ++i) applyTo(*m_slots[m_order[static_cast<std::size_t>(i)]], i);
    if (m_focusOrderStale) orderFocus();
}

void TrackList::orderFocus() {
    m_focusOrderStale = false;
    // A row joins the window's focus chain at its end, after the rest of the pane.
    QWidget* previous = this;
    for (const std::string& key : m_order) {
        const Slot& slot = *m_slots[key];
        // An unbuilt row has no chain to focus yet; building it sets m_focusOrderStale, and the
        // order is made again.
        if (!slot.row) continue;
        QWidget::setTabOrder(previous, slot.row->chainArea());
        previous = slot.row->chainArea();
    }
}

// Null both for a position outside the list and for a track whose row is not built yet.
TrackRow* TrackList::builtRow(int position) const {
    if (position < 0 || position >= static_cast<int>(m_order.size())) return nullptr;
    return m_slots.at(m_order[static_cast<std::size_t>(position)])->row;
}

int TrackList::builtRowCount() const {
    int n = 0;
    for (const auto& [key, slot] : m_slots) n += slot->row ? 1 : 0;
    return n;
}

void TrackList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A taller viewport can uncover positions that have no row yet.
    buildVisible();
}

void TrackList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    buildVisible();
}

}  // namespace melko
