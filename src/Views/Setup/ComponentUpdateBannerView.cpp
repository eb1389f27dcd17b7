/*
 * Shows the install state's stale-component prompt and starts the update from it. Clicks go to the
 * install state, and its changed signal leads back to render(), which sets visibility, spinner and
 * error together. The one thing remembered here is whether this banner started the running update.
 */
#include "Views/Setup/ComponentUpdateBannerView.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "Models/Install/InstallState.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

ComponentUpdateBannerView::ComponentUpdateBannerView(InstallState& install, QWidget* parent)
    : ComponentBanner(QStringLiteral("arrow.triangle.2.circlepath.circle.fill"), QString::fromLatin1(message),
                      QString::fromLatin1(actionTitle), MelkoTheme::systemRed(), parent),
      m_install(install) {
    setObjectName(QStringLiteral("componentUpdateBanner"));
    auto* dismiss = new MelkoTapButton(0.84, this);
    dismiss->contentLayout()->addWidget(new MelkoSymbol(QStringLiteral("xmark"),
                                                        MelkoTheme::textStyleSpec(TextStyle::callout).pointSize,
                                                        MelkoTheme::textSecondary(), 0, dismiss));
    dismiss->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setAccessibleName(QStringLiteral("Dismiss component update banner"));
    dismiss->setAccessibleDescription(
        QStringLiteral("Hides this update prompt until Melko detects stale components again."));
    dismiss->setToolTip(dismiss->accessibleName());
    row()->addWidget(dismiss);
    m_dismiss = dismiss;

    connect(actionButton(), &QPushButton::clicked, this, &ComponentUpdateBannerView::updateNow);
    // Dismissing stays possible while an update runs and leaves the busy state alone.
    connect(dismiss, &QAbstractButton::clicked, this, [this] { m_install.dismissComponentUpdateBanner(); });
    connect(&install, &InstallState::changed, this, &ComponentUpdateBannerView::render);
    // The signal reports later changes only, so the first state has to be drawn by hand.
    render();
}

void ComponentUpdateBannerView::updateNow() {
    if (m_isInstalling) return;
    // Set before the deploy starts, so that a changed signal sent during the call already finds
    // the flag and shows the spinner.
    m_isInstalling = true;
    m_install.deployStaleComponents();
    // Covers a deploy that ends or is refused without a signal.
    render();
}

void ComponentUpdateBannerView::render() {
    // Busy exactly while the update it started runs: a deploy that updated
    // nothing, or one refused at once, ends the spinner too.
    if (m_isInstalling && !m_install.isDeploying()) m_isInstalling = false;
    setVisible(m_install.showComponentUpdateBanner());
    // Follows the banner's own flag: a deploy started elsewhere leaves this button enabled and
    // without a spinner.
    setBusy(m_isInstalling);
    setErrorText(m_install.deployErrorMessage());
}

}  // namespace melko
