#pragma once
// The first-run wizard filling the main window: the stage's picture, title,
// sentence and progress bar on one panel, then the stage's own content (the
// welcome note and button, the installation picker, the enable-setup choice, the
// automation's progress, the manual guide, what was configured). It owns the
// wizard's model and redraws from it; its buttons call the model, and the last
// one ends the first run through the application state.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "Views/Design/MelkoInstrumentBackdrop.h"

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace melko {

class AccessibilityPermission;
class AppState;
class MelkoSymbol;
class MelkoText;
class WizardProgressBar;
class WizardViewModel;
class InlineSpinner;

class WizardView : public MelkoInstrumentBackdrop {
    Q_OBJECT
public:
    struct Services {
        // The Accessibility prompt of the enable-setup stage; the application state's when null.
        std::shared_ptr<AccessibilityPermission> permission;
        // Opens the Accessibility page of the privacy settings; the system's when empty.
        std::function<void()> openAccessibilitySettings;
        // The installer disk's name once ejected; the application state's when empty.
        std::function<std::optional<std::string>()> ejectedInstallerVolumeName;
    };

    WizardView(AppState& appState, std::shared_ptr<WizardViewModel> model, Services services = {},
               QWidget* parent = nullptr);
    ~WizardView() override;

    // The program's wizard: a model of its own over new installer cores and an
    // automation runner that moves this window beside Live's.
    static WizardView* make(AppState& appState, QWidget* parent);

    WizardViewModel& model() const { return *m_model; }
    MelkoText* titleText() const { return m_title; }
    MelkoText* subtitleText() const { return m_subtitle; }
    MelkoText* footerText() const { return m_footer; }
    // The stage picture's symbol name; empty while the spinner stands in for it.
    QString stageSymbol() const;
    bool showsProgressBar() const;
    double progressShown() const;
    // The current stage's content.
    QWidget* stageContent() const { return m_stagePage; }
    // A shown button of the stage content by its title, or null.
    QPushButton* button(const QString& title) const;
    // Shown texts of the stage content (notes, rows, messages), top to bottom.
    QStringList contentTexts() const;
    // The page that scrolls the panel: a Tab stop named by the stage's title.
    QScrollArea* scrollArea() const { return m_scroll; }
    // The enabling stage's step list, or null.
    QScrollArea* stepsArea() const { return m_stepsArea; }
    bool accessibilityRecheckFailed() const { return m_accessibilityRecheckFailed; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    // A new stage's first control takes the focus, laid out and whole in view; where
    // the stage's own text above it would not stay in view with it (the manual
    // guide's steps above "Done"), the page does, at its top, so the text comes first.
    void focusStage();
    QWidget* buildStage();
    QWidget* welcomeContent();
    QWidget* detectedContent();
    QWidget* enableSetupContent();
    QWidget* enablingContent();
    QWidget* readyContent();
    QWidget* errorContent();
    QWidget* manualContent();
    QPushButton* primaryButton(const std::function<void()>& action);
    void requestAutomatedEnable();
    void completeWizard();
    // What the current stage's content is drawn from; a change rebuilds it.
    std::string contentKey() const;

    AppState& m_appState;
    std::shared_ptr<WizardViewModel> m_model;
    Services m_services;
    bool m_accessibilityRecheckFailed = false;
    bool m_lastGranted = false;

    QScrollArea* m_scroll;
    MelkoSymbol* m_icon;
    InlineSpinner* m_spinner;
    QWidget* m_spinnerBox;
    MelkoText* m_title;
    MelkoText* m_subtitle;
    WizardProgressBar* m_progress;
    QStackedWidget* m_stage;
    QWidget* m_stagePage = nullptr;
    QScrollArea* m_stepsArea = nullptr;
    bool m_focusPending = false;
    int m_refocusStop = -1;
    std::string m_shownKey;
    MelkoText* m_footer;
};

}  // namespace melko
