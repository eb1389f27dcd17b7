#pragma once
// The Settings screen: the analysis-cache lifetime, usage analytics, advanced mode
// (with, when on, the provider, its section and the DAW options) and the
// acknowledgments. It owns no setting: it shows the model settings, saves through
// them and applies changes through the application state. A change that
// config.json refuses is undone: the store's error shows in the section where it
// was made, until a later write is taken, and the control shows the saved value.

#include <memory>

#include <QWidget>

#include "Views/Settings/OpenRouterSection.h"

class QCheckBox;
class QSlider;
class QVBoxLayout;

namespace melko {

class AppLocator;
class AppState;
class LMStudioSection;
class MelkoSegmentedPicker;
class MelkoText;
class MelkoValueScreen;
class ModelSettings;
class OpenRouterSection;
class Workspace;

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    // `workspace` opens the links (the system's when null); `applicationFolders`
    // is where LM Studio's desktop entry is looked for (the XDG ones when empty).
    SettingsTab(AppState& appState, std::shared_ptr<Workspace> workspace = {}, QStringList applicationFolders = {},
                QWidget* parent = nullptr);
    ~SettingsTab() override;

    // Parts, for tests.
    QSlider* cacheSlider() const { return m_cacheSlider; }
    QWidget* resetButton() const { return m_reset; }
    QStringList cacheReadouts() const;
    QString cacheStatus() const;
    QCheckBox* analyticsSwitch() const { return m_analytics; }
    QCheckBox* advancedSwitch() const { return m_advanced; }
    QString advancedStatus() const;
    MelkoSegmentedPicker* providerPicker() const { return m_providerPicker; }
    QString providerStatus() const;
    QCheckBox* logicSwitch() const { return m_logic; }
    MelkoSegmentedPicker* dawPicker() const { return m_dawPicker; }
    QString dawStatus() const;
    OpenRouterSection* openRouterSection() const { return m_openRouter; }
    LMStudioSection* lmStudioSection() const { return m_lmStudio; }
    bool showsAdvancedContent() const;
    QWidget* acknowledgments() const { return m_acknowledgments; }

private:
    QWidget* makeCachePanel();
    QWidget* makePrivacyPanel();
    QWidget* makeAdvancedPanel();
    QWidget* makeAcknowledgmentsPanel();
    void rebuildAdvancedContent();
    void settingsChanged();
    // Controls that the model settings do not rebuild follow their saved values.
    void syncControls();
    void cacheSliderMoved(int step);
    void changeCacheLifetime(double minutes);
    void providerPicked(int index);
    void logicToggled(bool on);
    void dawPicked(int index);

    AppState& m_appState;
    ModelSettings& m_settings;
    std::shared_ptr<Workspace> m_workspace;
    std::unique_ptr<AppLocator> m_locator;

    QSlider* m_cacheSlider = nullptr;
    MelkoValueScreen* m_ttl = nullptr;
    MelkoValueScreen* m_current = nullptr;
    QWidget* m_reset = nullptr;
    MelkoText* m_cacheStatus = nullptr;
    QCheckBox* m_analytics = nullptr;
    QCheckBox* m_advanced = nullptr;
    MelkoText* m_advancedStatus = nullptr;
    QWidget* m_advancedContent = nullptr;
    QVBoxLayout* m_advancedLayout = nullptr;
    QString m_advancedKey;
    MelkoSegmentedPicker* m_providerPicker = nullptr;
    MelkoText* m_providerStatus = nullptr;
    QCheckBox* m_logic = nullptr;
    MelkoSegmentedPicker* m_dawPicker = nullptr;
    MelkoText* m_dawStatus = nullptr;
    OpenRouterSection* m_openRouter = nullptr;
    LMStudioSection* m_lmStudio = nullptr;
    QWidget* m_acknowledgments = nullptr;
    // The OpenRouter section's field and message outlive a rebuild of the section.
    OpenRouterKeyState m_keyState;
};

}  // namespace melko
