#pragma once
// Three small readouts of the open set: its tracks (returns and master left out),
// the armed ones and the soloed ones.

#include <vector>

#include "Models/Session/SessionSnapshot.h"
#include "Views/Components/MelkoPanel.h"

namespace melko {

class MelkoText;

class SessionSummaryRail : public MelkoPanel {
    Q_OBJECT
public:
    explicit SessionSummaryRail(QWidget* parent = nullptr);
    void setTracks(const std::vector<TrackInfo>& tracks);
    // "TRACKS 8", "ARMED 1", "SOLO 0" (tests).
    QStringList texts() const;

private:
    MelkoText* m_values[3] = {};
};

}  // namespace melko
