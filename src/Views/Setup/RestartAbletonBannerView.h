#pragma once
// The banner above every pane shown once the remote script was replaced: it asks
// for a restart of Ableton Live so that Live loads the new script. The installation
// state decides when it shows and what a restart does.

#include "Views/Setup/ComponentBanner.h"

namespace melko {

class InstallState;

class RestartAbletonBannerView : public ComponentBanner {
    Q_OBJECT
public:
    static constexpr const char* message = "Melko was updated. Restart Ableton to load the new version.";
    static constexpr const char* actionTitle = "Restart Ableton";

    explicit RestartAbletonBannerView(InstallState& install, QWidget* parent = nullptr);

    bool isRestarting() const { return m_isRestarting; }

private:
    void render();
    void restart();

    InstallState& m_install;
    bool m_isRestarting = false;
};

}  // namespace melko
