#include "Models/Update/UpdateBannerModel.h"

#include "Models/Update/AppUpdater.h"

namespace melko {

UpdateBannerInput UpdateBannerInput::from(const std::optional<LatestVersionInfo>& update, const AppUpdater& updater) {
    return {update,           updater.isUpdating(), updater.progress(),
            updater.status(), updater.error(),      updater.lastDownloadURL()};
}

UpdateBannerModel UpdateBannerModel::make(const UpdateBannerInput& input) {
    UpdateBannerModel model;
    // A running update shows to its end, also when no record is offered any more.
    if (!input.update && !input.isUpdating) return model;
    // An error shows until the next attempt starts, even over a running one.
    if (input.error && input.update) {
        model.row = Row::error;
        model.text = *input.error;
        if (input.lastDownloadURL) {
            const QUrl url(*input.lastDownloadURL, QUrl::StrictMode);
            if (url.isValid() && !url.scheme().isEmpty()) model.manualDownload = url;
        }
        return model;
    }
    if (input.isUpdating) {
        model.row = Row::progress;
        model.text = input.status;
        if (input.progress > 0) model.progress = input.progress;
        model.showsCancel = input.progress < AppUpdater::downloadShare;
        return model;
    }
    if (!input.update) return model;
    model.row = Row::offer;
    model.text = QStringLiteral("Melko %1 is available").arg(QString::fromStdString(input.update->version));
    return model;
}

}  // namespace melko
