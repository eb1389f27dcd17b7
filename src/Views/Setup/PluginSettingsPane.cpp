/*
 * Builds the pane in a single pass over the view model and the installation state: picker or
 * detection hint, automatic block, last outcome, manual steps. Control comes back through
 * callbacks. The picker hands its choice straight to the view model, while the enable button asks
 * the Accessibility gate first and leaves it to the gate to start the run. The pane holds no state
 * of its own, so it shows what the view model reported while build ran.
 */
#include "Views/Setup/PluginSettingsPane.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "App/AppState.h"
#include "Models/Install/InstallState.h"
#include "Models/Setup/SetupViewModel.h"
#include "Platform/PlatformWords.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/StepRow.h"
#include "Views/Components/TintedPanel.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Setup/AccessibilityGate.h"
#include "Views/Setup/SetupActionIcon.h"
#include "Views/Setup/SetupBanners.h"
#include "Views/Wizard/AbletonInstallationPicker.h"
#include "Views/Wizard/AutomationProgressView.h"

namespace melko {

namespace {

using namespace SetupPieces;

}  // namespace

PluginSettingsPane::PluginSettingsPane(SetupTabContext context, QWidget* parent) : SetupPane(context, parent) {
    setObjectName(QStringLiteral("pluginSettingsPane"));
}

void PluginSettingsPane::build(QVBoxLayout* column) {
    SetupViewModel& model = viewModel();
    const InstallState& install = m_context.install();
    // Both the picker's callback and the request given to the gate run after build has returned,
    // so they hold a guarded pointer and test it where they use it; a view model destroyed by then
    // is skipped.
    QPointer<SetupViewModel> target(&model);
    column->addWidget(title(QStringLiteral("VST3 Permissions")));
    column->addWidget(secondary(QStringLiteral("Ableton must have VST3 plugins enabled in its Plug-Ins preferences "
                                               "for the Melko analyzer plugin to appear.")));
    // An empty list does not end the build: the automatic and manual blocks still follow, because
    // the steps done by hand need no detected installation.
    if (install.abletonInstallations().empty()) {
        column->addWidget(secondary(QStringLiteral("Detect an Ableton Live installation before running automatic "
                                                   "setup.")));
    } else {
        // A custom Remote Scripts folder plays no part in driving Live.
        column->addWidget(new AbletonInstallationPicker(install.abletonInstallations(), model.selectedInstallation(),
                                                        [target](const AbletonInstallation& installation) {
                                                            if (target) target->selectInstallation(installation);
                                                        }));
    }

    auto* automatic = new QWidget;
    auto* section = new QVBoxLayout(automatic);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(12);
    section->addWidget(accessibilityLine(m_context.appState.accessibilityGranted(),
                                         QStringLiteral("Melko needs Accessibility permission to open Ableton's "
                                                        "settings and enable VST3 plugins automatically.")));
    // Copied, so the override below changes this button alone and not the pane model's action. The
    // override can only disable; an action the pane model already disabled stays that way.
    SetupPaneAction action = model.setupPaneModel().enableVST3Action;
    // No installation chosen: nothing to drive, whatever the pane model says.
    if (!model.selectedInstallation()) action.isDisabled = true;
    // Captured below as a plain pointer, unlike the view model, so the gate has to outlive the
    // button.
    AccessibilityGate* gate = &m_context.gate;
    auto* enable = primaryButton(action, QString::fromStdString(setupActionIcon(action)), model.isEnablingVST3Plugins(),
                                 0, [gate, target] {
                                     gate->performAfterAccessibilityCheck([target] {
                                         if (target) target->enableVST3InAbleton();
                                     });
                                 });
    enable->setObjectName(QStringLiteral("enableButton"));
    section->addWidget(enable);
    if (const auto& flow = model.abletonFlow()) section->addWidget(progressViewFor(flow.get()));
    column->addWidget(automatic);

    // One outcome at most: if both a result and an error are set, the result is shown and the
    // error is not.
    if (const auto& result = model.enableVST3PluginsResult())
        column->addWidget(resultBanner(QStringLiteral("checkmark.circle.fill"), MelkoTheme::success(),
                                       QString::fromStdString(*result)));
    else if (const auto& error = model.enableVST3PluginsError())
        column->addWidget(errorView(QString::fromStdString(*error)));

    auto* manual = new QWidget;
    auto* manualColumn = new QVBoxLayout(manual);
    manualColumn->setContentsMargins(0, 0, 0, 0);
    manualColumn->setSpacing(12);
    manualColumn->addWidget(new MelkoText(QStringLiteral("Or enable manually:"),
                                          MelkoTheme::font(TextStyle::subheadline), MelkoTheme::textSecondary()));
    auto* box = new TintedPanel(MelkoTheme::backgroundSurface(), 20, 12);
    box->setObjectName(QStringLiteral("manualSteps"));
    box->contentLayout()->setSpacing(8);
    const QString steps[] = {
        QStringLiteral("Open Ableton Live"),
        QStringLiteral("Go to **Settings** (%1)").arg(QString::fromStdString(PlatformWords::current().settingsKeys)),
        QStringLiteral("Click the **Plug-Ins** tab"), QStringLiteral("Enable **Use VST3 Plug-in System Folders**")};
    long long number = 1;
    // The array's order is the numbering: post-increment passes 1 for the first step and 4 for the
    // last, so an inserted step renumbers those after it.
    for (const QString& step : steps) box->contentLayout()->addWidget(stepRow(number++, step));
    manualColumn->addWidget(box);
    column->addWidget(manual);
    column->addStretch(1);
}

}  // namespace melko
