#pragma once
// The Session tab's scrolling column of track rows. Rows are kept by track id
// across refreshes and built only as they scroll into view: a refresh moves the
// kept rows into the new order, applies changed tracks to the rows on screen at
// once and to the others when they come into view.

#include <string>
#include <unordered_map>
#include <vector>

#include <QScrollArea>

#include "Models/Session/SessionSnapshot.h"

class QVBoxLayout;

namespace melko {

class TrackRow;

class TrackList : public QScrollArea {
    Q_OBJECT
public:
    explicit TrackList(QWidget* parent = nullptr);
    ~TrackList() override;
    void setTracks(const std::vector<TrackInfo>& tracks);
    // Whether the link to Live is up: without it the rows show what was last read.
    void setLinked(bool linked);

    int trackCount() const { return static_cast<int>(m_order.size()); }
    // The row of the track at this position, when it has been built.
    TrackRow* builtRow(int position) const;
    int builtRowCount() const;
    // Rows built or changed by the last update (benchmarks and tests).
    int rowsTouchedByLastUpdate() const { return m_touched; }
    static bool sameTrack(const TrackInfo& a, const TrackInfo& b);
    // One whole track card at the least (with the list's margins): shorter, it
    // shows no track whole, its name perhaps not at all.
    QSize minimumSizeHint() const override;
    // The height of one track's card.
    int rowHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Slot;
    void buildVisible();
    // The keyboard's order: the list, then the chains of the built rows in list order.
    void orderFocus();
    void applyTo(Slot& slot, int position);

    QWidget* m_container;
    QVBoxLayout* m_layout;
    std::vector<std::string> m_order;
    std::unordered_map<std::string, std::unique_ptr<Slot>> m_slots;
    mutable int m_rowHeight = 0;
    bool m_linked = true;
    int m_touched = 0;
    bool m_focusOrderStale = false;
};

}  // namespace melko
