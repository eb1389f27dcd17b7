#pragma once
// The Setup tab's Ableton detection pane: what the scan found (a note on the
// Quorvix script and where it lives, a warning about several running copies of
// Live), the installation picker or the warning that none was found, a Remote
// Scripts folder chosen by hand (Browse... or a dropped folder), and the combined
// installation of the remote script and the VST3 plug-in.

#include "Views/Setup/SetupPane.h"

namespace melko {

class AbletonDetectionPane : public SetupPane {
    Q_OBJECT
public:
    AbletonDetectionPane(SetupTabContext context, QWidget* parent = nullptr);

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* quorvixInfoNotice();
    QWidget* multipleRunningAbletonNotice();
    void addManualLocationPicker(QVBoxLayout* column);
    void addInstallSection(QVBoxLayout* column);

    // The "Show locations" section's own expansion, while the notice stays.
    bool m_showLocations = false;
};

}  // namespace melko
