#pragma once
// The strip above the main window's content that offers a newer build, shows a
// running update's progress, or says why the last attempt failed with a way to
// retry or to download by hand. It takes no space while nothing is offered.

#include <functional>
#include <optional>

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "Models/Update/LatestVersionInfo.h"
#include "Models/Update/UpdateBannerModel.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace melko {

class AppUpdater;
class MelkoSymbol;

class UpdateBannerView : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBannerView(AppUpdater* updater, QWidget* parent = nullptr);

    // The application state's offered update; none hides the banner.
    void setAvailableUpdate(std::optional<LatestVersionInfo> update);
    // Where "Download Manually" opens the URL (the default browser unless replaced).
    void setUrlOpener(std::function<void(const QUrl&)> opener);

    const std::optional<LatestVersionInfo>& availableUpdate() const { return m_update; }
    const UpdateBannerModel& model() const { return m_model; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void primaryClicked();
    void secondaryClicked();

    QPointer<AppUpdater> m_updater;
    std::optional<LatestVersionInfo> m_update;
    UpdateBannerModel m_model;
    std::function<void(const QUrl&)> m_openURL;

    MelkoSymbol* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_primary = nullptr;    // Install Update, Try Again: the primary style
    QPushButton* m_secondary = nullptr;  // Cancel, Download Manually: the accessory style
};

}  // namespace melko
