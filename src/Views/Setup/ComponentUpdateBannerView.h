#pragma once
// The banner above every pane that offers to bring the installed remote script
// and VST3 plug-in up to this build's versions ("Update Now"), or to hide the
// offer until other versions go stale. Everything it shows and does goes through
// the installation state; its own state is whether an update it started runs.

#include "Views/Setup/ComponentBanner.h"

class QAbstractButton;

namespace melko {

class InstallState;

class ComponentUpdateBannerView : public ComponentBanner {
    Q_OBJECT
public:
    static constexpr const char* message = "Melko components are outdated. Update to match this version.";
    static constexpr const char* actionTitle = "Update Now";

    explicit ComponentUpdateBannerView(InstallState& install, QWidget* parent = nullptr);

    bool isInstalling() const { return m_isInstalling; }
    QAbstractButton* dismissButton() const { return m_dismiss; }

private:
    void render();
    void updateNow();

    InstallState& m_install;
    QAbstractButton* m_dismiss = nullptr;
    bool m_isInstalling = false;
};

}  // namespace melko
