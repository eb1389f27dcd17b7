/*
 * Draws the banner from the installation state and lets one restart run at a time. A click sets
 * the flag, redraws as busy and starts the coroutine, whose callback clears the flag and redraws.
 * The state's changed signal leads to the same render, so visibility and error text are read
 * afresh each time.
 */
#include "Views/Setup/RestartAbletonBannerView.h"

#include <QPointer>
#include <QPushButton>
#include <QCoroTask>

#include "Models/Install/InstallState.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

// The restart runs to its end even when the banner goes first.
QCoro::Task<void> restartAndSettle(QPointer<InstallState> install, std::function<void()> done) {
    if (install) co_await install->restartAbleton();
    done();
}

}  // namespace

RestartAbletonBannerView::RestartAbletonBannerView(InstallState& install, QWidget* parent)
    : ComponentBanner(QStringLiteral("exclamationmark.triangle.fill"), QString::fromLatin1(message),
                      QString::fromLatin1(actionTitle), MelkoTheme::error(), parent),
      m_install(install) {
    setObjectName(QStringLiteral("restartAbletonBanner"));
    connect(actionButton(), &QPushButton::clicked, this, &RestartAbletonBannerView::restart);
    connect(&install, &InstallState::changed, this, &RestartAbletonBannerView::render);
    render();
}

void RestartAbletonBannerView::restart() {
    // Without this a second click would start another restart, and the first to finish would clear
    // the busy flag for both.
    if (m_isRestarting) return;
    m_isRestarting = true;
    render();
    QPointer<RestartAbletonBannerView> self(this);
    std::function<void()> done = [self] {
        if (!self) return;
        self->m_isRestarting = false;
        self->render();
    };
    restartAndSettle(QPointer<InstallState>(&m_install), std::move(done));
}

void RestartAbletonBannerView::render() {
    setVisible(m_install.showRestartAbletonBanner());
    setBusy(m_isRestarting);
    setErrorText(m_install.deployErrorMessage());
}

}  // namespace melko
