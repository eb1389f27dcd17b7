/*
 * Finds mounted disks that hold the installer and ejects them, retrying when a disk is still busy.
 * volumesToEject builds the list from a scan of the volumes folder plus an optional command-line
 * value, which volumeFromArguments checks for form and isInstallerVolume for content.
 * ejectWithRetry then takes one volume at a time and sleeps on the calling thread, so it does not
 * belong on a thread that must stay responsive.
 */
#include "Platform/InstallerVolumeEjector.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <QDir>

#include "Platform/Install/InstallerFiles.h"
#include "Platform/PlatformPaths.h"
#include "Platform/VolumeEjector.h"
#include "Support/Clock.h"

namespace melko::InstallerVolumeEjector {

using namespace installer;

namespace {

bool isInstallerVolume(const std::string& volume) {
    return exists(volume + "/Install Melko.app");
}

}  // namespace

std::vector<std::string> installerVolumes(const std::string& volumesDirectory) {
    std::vector<std::string> result;
    auto entries = listFolder(volumesDirectory);
    // A volumes folder that cannot be listed is treated like one without installer disks.
    if (!entries) return result;
    for (const auto& entry : *entries) {
        const std::string volume = volumesDirectory + "/" + entry;
        if (isInstallerVolume(volume)) result.push_back(volume);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::optional<std::string> volumeFromArguments(const QStringList& arguments) {
    const int at = arguments.indexOf(QString::fromLatin1(flag));
    // A flag standing last has no value after it, which counts as no volume given.
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    const QString value = arguments[at + 1];
    const QString root = QString::fromStdString(PlatformPaths::current().volumes);
    if (!value.startsWith(root + QLatin1Char('/'))) return std::nullopt;
    // The form is checked again after cleaning, since ".." can lead out of the root. With the root
    // /Volumes, "/Volumes/Melko/" becomes "/Volumes/Melko" and passes, "/Volumes/../tmp" becomes
    // "/tmp" and fails, and "/Volumes/A/B" fails because of the slash in the rest.
    const QString clean = QDir::cleanPath(value);
    const QString rest = clean.mid(root.size() + 1);
    if (!clean.startsWith(root + QLatin1Char('/')) || rest.isEmpty() || rest.contains(QLatin1Char('/')) ||
        rest == QLatin1String("..") || rest == QLatin1String("."))
        return std::nullopt;
    return clean.toStdString();
}

bool ejectWithRetry(VolumeEjector& ejector, const std::string& volume, int attempts, double delaySeconds) {
    if (attempts <= 0) return false;
    // An infinite or NaN delay becomes zero and others are held to at most an hour, because
    // converting an unrepresentable double to the clock's integer ticks is undefined.
    const double delay = std::isfinite(delaySeconds) ? std::clamp(delaySeconds, 0.0, 3600.0) : 0.0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (ejector.unmountAndEject(volume)) return true;
        // No wait follows the last attempt: three attempts sleep at most twice.
        if (attempt + 1 < attempts)
            std::this_thread::sleep_for(Clock::current().realInterval(
                std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(delay))));
    }
    return false;
}

std::vector<std::string> volumesToEject(const QStringList& arguments, const std::string& executablePath) {
    const std::string root = PlatformPaths::current().volumes;
    // The slash keeps a sibling folder whose name merely begins like the root from matching.
    if (executablePath.starts_with(root + "/")) return {};
    std::vector<std::string> volumes = installerVolumes(root);
    if (auto fromArguments = volumeFromArguments(arguments)) {
        // The argument has passed only a check of its form, so the volume must also hold the
        // installer. The search keeps a disk the scan already found from being listed twice.
        if (isInstallerVolume(*fromArguments) &&
            std::find(volumes.begin(), volumes.end(), *fromArguments) == volumes.end())
            volumes.insert(volumes.begin(), *fromArguments);
    }
    return volumes;
}

}  // namespace melko::InstallerVolumeEjector
