#pragma once
// The Setup pane of the main window: on the left the four setup rows with their
// status badges (200 points wide), on the right the selected row's header and
// detail pane. It holds no setup logic: its view model does the work, the panes
// render it, and every button calls one operation. Each time it is shown it binds
// the model to the application state and re-checks the Accessibility permission;
// a changed list of detected installations re-establishes the install target.

#include <memory>
#include <vector>

#include <QWidget>

#include "Models/Setup/SetupItem.h"
#include "Platform/Install/InstallerRecords.h"
#include "Views/Setup/AccessibilityGate.h"

class QScrollArea;
class QStackedWidget;

namespace melko {

class AppState;
class MelkoPaneHeader;
class SetupItemRow;
class SetupPane;
class SetupViewModel;

class SetupTab : public QWidget {
    Q_OBJECT
public:
    // `viewModel` is the tab's own; `open` opens System Settings addresses (the
    // desktop's opener when none).
    SetupTab(AppState& appState, std::unique_ptr<SetupViewModel> viewModel, AccessibilityGate::Opener open = {},
             QWidget* parent = nullptr);
    ~SetupTab() override;

    // The program's tab: its own installer core, the product's automation runner
    // and the folder panel.
    static SetupTab* make(AppState& appState, QWidget* parent);

    SetupViewModel& viewModel() const { return *m_viewModel; }
    AccessibilityGate& gate() const { return *m_gate; }
    SetupItemRow* row(SetupItem item) const;
    SetupPane* pane(SetupItem item) const;
    SetupPane* currentPane() const;
    MelkoPaneHeader* header() const { return m_header; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void installationsChanged();

    AppState& m_appState;
    std::unique_ptr<SetupViewModel> m_viewModel;
    AccessibilityGate* m_gate = nullptr;
    std::vector<SetupItemRow*> m_rows;
    QWidget* m_page = nullptr;
    QWidget* m_headerSlot = nullptr;
    MelkoPaneHeader* m_header = nullptr;
    QString m_headerKey;
    QStackedWidget* m_panes = nullptr;
    std::vector<SetupPane*> m_paneList;
    std::vector<AbletonInstallation> m_lastInstallations;
};

}  // namespace melko
