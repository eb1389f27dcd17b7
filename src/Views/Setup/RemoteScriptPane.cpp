/*
 * Lays out a header and then either a notice or the two steps, depending on whether the view model
 * has a target. Each helper returns a finished block without a parent, and build gives it an owner
 * by adding it to the column. Installing goes directly from the button to the view model; enabling
 * the control surface passes through the Accessibility gate first. The text, colours and busy
 * flags are read while the blocks are built, and the click handlers keep only a guarded pointer to
 * the view model.
 */
#include "Views/Setup/RemoteScriptPane.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/AppState.h"
#include "Models/Automation/AutomationFlow.h"
#include "Models/Install/InstallState.h"
#include "Models/Setup/SetupViewModel.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/TintedPanel.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Setup/AccessibilityGate.h"
#include "Views/Setup/SetupActionIcon.h"
#include "Views/Setup/SetupBanners.h"
#include "Views/Wizard/AutomationProgressView.h"

namespace melko {

namespace {

using namespace SetupPieces;

// Constructing the layout with `owner` installs it there, so `owner` must not have a layout yet.
// The margins are zeroed so that nested blocks line up with the column's edge and only `spacing`
// separates their parts.
QVBoxLayout* stack(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// "Installed:" or "Bundled:" and the version, caption size.
QWidget* versionRow(const QString& name, const QString& version, const QColor& versionColor) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new MelkoText(name, MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary(), row));
    auto* value = new MelkoText(version, MelkoTheme::font(TextStyle::caption, QFont::Medium), versionColor, row);
    // Each row names its value label "version", so a lookup by name has to start from the row;
    // from the block that holds both rows it would match two labels.
    value->setObjectName(QStringLiteral("version"));
    layout->addWidget(value);
    layout->addStretch(1);
    return row;
}

}  // namespace

RemoteScriptPane::RemoteScriptPane(SetupTabContext context, QWidget* parent) : SetupPane(context, parent) {
    setObjectName(QStringLiteral("remoteScriptPane"));
}

void RemoteScriptPane::build(QVBoxLayout* column) {
    column->addWidget(sectionHeader());
    // Either target is enough: a custom path without a selected installation still leads to the
    // steps, and only the lack of both brings up the notice.
    if (!viewModel().selectedInstallation() && !viewModel().customPath()) {
        column->addWidget(selectAbletonFirstNotice());
    } else {
        column->addWidget(installStep());
        column->addWidget(enableStep());
    }
    column->addStretch(1);
}

QWidget* RemoteScriptPane::sectionHeader() {
    // Kept in a local because `action` below refers into it. The click handler therefore captures
    // the view model and nothing from this snapshot.
    const SetupPaneModel pane = viewModel().setupPaneModel();
    const auto row = pane.item(SetupItem::abletonSetup);
    auto* header = new QWidget;
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    // The title comes from the pane model's entry for this item; without such an entry the header
    // keeps an empty title and still offers the refresh button.
    auto* text = title(row ? QString::fromStdString(row->title) : QString());
    // The title stays on one line beside the button instead of wrapping.
    text->setWrap(false);
    layout->addWidget(text);
    layout->addSpacing(12);
    layout->addStretch(1);
    // The tab's refresh button: its title, spinner, disabled state and help.
    const SetupPaneAction& action = pane.refreshStatusAction;
    auto* refresh = new QPushButton(QString::fromStdString(action.title));
    refresh->setObjectName(QStringLiteral("refreshButton"));
    compatAccessoryButtonStyle(refresh);
    setMelkoButtonSymbol(refresh, QStringLiteral("arrow.clockwise"));
    setMelkoButtonBusy(refresh, action.isBusy);
    refresh->setEnabled(!action.isDisabled);
    refresh->setToolTip(QString::fromStdString(action.help.value_or("")));
    // Inside a QDialog an auto-default button can be pressed by the Enter key; turning that off
    // leaves refresh to a deliberate press.
    refresh->setAutoDefault(false);
    refresh->setCursor(Qt::PointingHandCursor);
    QPointer<SetupViewModel> model(&viewModel());
    // The button is also the connection's context object, so the connection ends with it; the
    // guarded pointer covers the other case, a view model that goes first.
    connect(refresh, &QPushButton::clicked, refresh, [model] {
        if (model) model->refreshInstallationStatus();
    });
    layout->addWidget(refresh);
    return header;
}

QWidget* RemoteScriptPane::selectAbletonFirstNotice() {
    auto* box = new TintedPanel(withOpacity(MelkoTheme::warning(), 0.1), 20, 12);
    box->setObjectName(QStringLiteral("selectAbletonFirstNotice"));
    box->contentLayout()->setSpacing(12);
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QFont body = MelkoTheme::font(TextStyle::body);
    row->addWidget(new MelkoSymbol(QStringLiteral("exclamationmark.triangle.fill"), body.pixelSize(),
                                   MelkoTheme::warning(), 0, label));
    row->addWidget(
        new MelkoText(QStringLiteral("Select an Ableton installation first"), body, MelkoTheme::warning(), label));
    row->addStretch(1);
    box->contentLayout()->addWidget(label);
    box->contentLayout()->addWidget(secondary(
        QStringLiteral("Choose an Ableton installation in the Ableton Detection section before installing.")));
    const SetupPaneAction action = viewModel().setupPaneModel().selectAbletonFirstAction;
    auto* back = new QPushButton(QString::fromStdString(action.title));
    compatBorderedButtonStyle(back);
    setMelkoButtonSymbol(back, QString::fromStdString(setupActionIcon(action)));
    back->setAutoDefault(false);
    // Maximum keeps the button no wider than its size hint, so the box's column does not stretch
    // it across the panel.
    back->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    QPointer<SetupViewModel> model(&viewModel());
    // Only the selected item changes here; no installation is picked on the user's behalf.
    connect(back, &QPushButton::clicked, back, [model] {
        if (model) model->setSelectedItem(SetupItem::abletonDetection);
    });
    box->contentLayout()->addWidget(back);
    return box;
}

QWidget* RemoteScriptPane::installStep() {
    SetupViewModel& model = viewModel();
    // Staleness comes from the installation state, while the other values in this step come from
    // the view model. It sets the banner's wording and the colour of the installed version; the
    // two version labels are never compared here.
    const bool outdated = m_context.install().installedScriptNeedsUpdate();
    auto* block = new QWidget;
    auto* layout = stack(block, 12);
    layout->addWidget(heading(QStringLiteral("1. INSTALL REMOTE SCRIPT")));
    // An outdated script changes the banner only when the installation is complete; otherwise
    // there is no banner at all, though the version row below can still appear in the warning
    // colour.
    if (model.installationComplete()) {
        layout->addWidget(outdated ? resultBanner(QStringLiteral("arrow.triangle.2.circlepath.circle.fill"),
                                                  MelkoTheme::warning(),
                                                  QStringLiteral("Remote Script installed but outdated — update to "
                                                                 "match this version of Melko"))
                                   : resultBanner(QStringLiteral("checkmark.circle.fill"), MelkoTheme::success(),
                                                  QStringLiteral("Remote Script installed")));
    }
    // The bundled version is shown only beside an installed one, as something to compare it with.
    // With no installed version the whole block is left out, even if the bundled version is known.
    if (const auto& installed = model.scriptInstalledVersion()) {
        auto* versions = new QWidget;
        versions->setObjectName(QStringLiteral("scriptVersions"));
        auto* rows = stack(versions, 4);
        rows->addWidget(versionRow(QStringLiteral("Installed:"), scriptVersionLabel(*installed),
                                   outdated ? MelkoTheme::warning() : MelkoTheme::textPrimary()));
        if (const auto& bundled = model.scriptBundledVersion())
            rows->addWidget(
                versionRow(QStringLiteral("Bundled:"), scriptVersionLabel(*bundled), MelkoTheme::textPrimary()));
        layout->addWidget(versions);
    }
    if (const auto& error = model.remoteScriptError()) layout->addWidget(errorView(QString::fromStdString(*error)));
    QPointer<SetupViewModel> target(&model);
    const SetupPaneModel pane = model.setupPaneModel();
    // Chosen here and not through setupActionIcon, which knows only the role and would give the
    // download symbol for a repeated install too. Once the installation is complete the button
    // shows the circular arrows instead.
    const QString symbol = model.installationComplete() ? QStringLiteral("arrow.triangle.2.circlepath")
                                                        : QStringLiteral("square.and.arrow.down");
    auto* install =
        primaryButton(pane.remoteScriptInstallAction, symbol, model.isInstallingRemoteScript(), 160, [target] {
            if (target) target->installRemoteScript();
        });
    install->setObjectName(QStringLiteral("installButton"));
    layout->addWidget(install);
    return block;
}

QWidget* RemoteScriptPane::enableStep() {
    SetupViewModel& model = viewModel();
    auto* block = new QWidget;
    auto* layout = stack(block, 12);
    layout->addWidget(heading(QStringLiteral("2. ENABLE CONTROL SURFACE")));
    layout->addWidget(accessibilityLine(m_context.appState.accessibilityGranted(),
                                        QStringLiteral("Melko needs Accessibility permission to open Ableton's "
                                                       "settings and enable the control surface automatically.")));
    const SetupPaneAction action = model.setupPaneModel().enableAllAction;
    // Either run makes this button busy, so a VST3 run started from the plug-in settings pane
    // shows here as well.
    const bool busy = model.isEnablingInAbleton() || model.isEnablingVST3Plugins();
    QPointer<SetupViewModel> target(&model);
    AccessibilityGate* gate = &m_context.gate;
    // The click only hands a request to the gate, and enableAllInAbleton is called from inside
    // that request. The view model is tested there and not at the click, since it may be gone by
    // the time the gate calls back.
    auto* enable = primaryButton(action, QString::fromStdString(setupActionIcon(action)), busy, 0, [gate, target] {
        gate->performAfterAccessibilityCheck([target] {
            if (target) target->enableAllInAbleton();
        });
    });
    enable->setObjectName(QStringLiteral("enableButton"));
    layout->addWidget(enable);
    if (const auto& flow = model.abletonFlow()) layout->addWidget(progressViewFor(flow.get()));
    // Result and error are tested separately, so both banners appear when both are set, unlike in
    // the plug-in settings pane, where a result hides the error.
    if (const auto& result = model.enableAbletonResult())
        layout->addWidget(resultBanner(QStringLiteral("checkmark.circle.fill"), MelkoTheme::success(),
                                       QString::fromStdString(*result)));
    if (const auto& error = model.enableAbletonError()) layout->addWidget(errorView(QString::fromStdString(*error)));
    return block;
}

}  // namespace melko
