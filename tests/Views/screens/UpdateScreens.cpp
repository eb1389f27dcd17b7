// The update banner over a real updater: an offer, a download under way (a local
// service that never answers) and a failed attempt (a download URL it refuses).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QVBoxLayout>

#include "Models/Update/AppUpdater.h"
#include "ScreenGallery.h"
#include "Views/Update/UpdateBannerView.h"

namespace melko::screens {
namespace {

AppUpdater::Environment environment(const QUrl& base) {
    AppUpdater::Environment e;
    e.runningBundlePath = [] { return std::optional<std::string>("/Applications/Melko.app"); };
    e.runningVersion = "v1.0.3";
    e.serviceBase = [base] { return base; };
    e.terminate = [] {};
    return e;
}

// The banner alone on a plain column, as it sits above a pane; the updater and
// the silent service live as long as the widget.
QWidget* banner(const std::function<void(AppUpdater&, UpdateBannerView&, const QString& base)>& drive) {
    auto* host = new QWidget;
    host->resize(bannerWidth, 72);
    auto* silent = new QTcpServer(host);
    silent->listen(QHostAddress::LocalHost);
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(silent->serverPort());
    auto* updater = new AppUpdater(environment(QUrl(base)), host);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* view = new UpdateBannerView(updater, host);
    view->setUrlOpener([](const QUrl&) {});
    layout->addWidget(view);
    layout->addStretch(1);
    drive(*updater, *view, base);
    return host;
}

LatestVersionInfo record(const std::string& downloadURL) {
    return {"1a2b3c4d5e6f", "v1.0.4", downloadURL, std::string(64, 'a')};
}

const bool updateRegistered = registerScreen(
    "update-banner",
    {
        {"offer",
         {bannerWidth, 72},
         [] {
             return banner([](AppUpdater&, UpdateBannerView& view, const QString& base) {
                 view.setAvailableUpdate(record((base + QStringLiteral("download/installer")).toStdString()));
             });
         }},
        {"progress",
         {bannerWidth, 72},
         [] {
             return banner([](AppUpdater& updater, UpdateBannerView& view, const QString& base) {
                 const LatestVersionInfo update = record((base + QStringLiteral("download/installer")).toStdString());
                 view.setAvailableUpdate(update);
                 updater.performUpdate(update);
             });
         }},
        {"error",
         {bannerWidth, 72},
         [] {
             return banner([](AppUpdater& updater, UpdateBannerView& view, const QString&) {
                 const LatestVersionInfo update = record("https://elsewhere.example/download/installer");
                 view.setAvailableUpdate(update);
                 updater.performUpdate(update);
                 settle([&updater] { return updater.error().has_value(); });
             });
         }},
    });

}  // namespace
}  // namespace melko::screens
