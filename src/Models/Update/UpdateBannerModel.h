#pragma once
// What the update banner shows, from the offered record and the updater's
// state: nothing, the offer, the progress of a running update, or why the last
// attempt failed. A pure value; the banner widget only lays it out.

#include <optional>

#include <QString>
#include <QUrl>

#include "Models/Update/LatestVersionInfo.h"

namespace melko {

class AppUpdater;

struct UpdateBannerInput {
    std::optional<LatestVersionInfo> update;
    bool isUpdating = false;
    double progress = 0;
    QString status;
    std::optional<QString> error;
    std::optional<QString> lastDownloadURL;

    static UpdateBannerInput from(const std::optional<LatestVersionInfo>& update, const AppUpdater& updater);
};

struct UpdateBannerModel {
    enum class Row { hidden, offer, progress, error };

    Row row = Row::hidden;
    QString text;  // the offer, the status line or the error message
    // The progress row: a bar at this value, or a spinner while none is known.
    std::optional<double> progress;
    bool showsCancel = false;  // only during the download
    // "Download Manually": the last download URL when it parses, else nothing to open.
    std::optional<QUrl> manualDownload;

    static UpdateBannerModel make(const UpdateBannerInput& input);
    bool operator==(const UpdateBannerModel&) const = default;
};

}  // namespace melko
