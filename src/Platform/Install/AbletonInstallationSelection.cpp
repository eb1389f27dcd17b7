/*
 * Compares the installation the user chose with what was detected and what is running. Paths are
 * brought to one form by normalized before they are compared, so different spellings of one
 * location match. An installation can be found again from a stored path, and the choice is checked
 * against the running copies before anything is launched. Only persistPath changes stored state.
 */
#include "Platform/Install/AbletonInstallationSelection.h"

#include <QString>

#include "Config/UserDefaults.h"
#include "Platform/Install/InstallerFiles.h"
#include "Platform/Install/MelkoInstallerCore.h"

namespace melko::AbletonInstallationSelection {

namespace {

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

std::optional<std::string> normalized(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    // Trimming comes before the emptiness test, so a path of spaces alone gives none and
    // canonicalPath is not called with blank text.
    const std::string text = trimmed(*path);
    if (text.empty()) return std::nullopt;
    return installer::canonicalPath(text);
}

// Gives the reason why the work can't go on, or none. Several running copies are refused first,
// even when nothing is selected; with no selection or no running copy there is nothing to compare.
std::optional<InstallerError> validationError(const std::optional<AbletonInstallation>& selected,
                                              const std::vector<AbletonRunningInstance>& running,
                                              bool allowEditionSwitch) {
    if (auto message = MelkoInstallerCore::multipleRunningAbletonMessage(running))
        return InstallerError::multipleAbletonInstances(*message);
    if (!selected || running.empty()) return std::nullopt;
    const auto& instance = running.front();
    const auto runningPath = normalized(instance.path);
    // This comes before the edition switch is considered: a running copy whose path is unknown is
    // refused even when switching is allowed, since it can't be told whether it is the selected
    // one.
    if (!runningPath)
        return InstallerError::installFailed(
            "Could not verify that the running Ableton Live copy is " + selected->name +
            ". Quit Ableton, then try again so Melko can launch the selected version.");
    if (normalized(selected->path) == runningPath) return std::nullopt;
    if (allowEditionSwitch) return std::nullopt;
    return InstallerError::installFailed(instance.displayName() + " is running, but " + selected->name +
                                         " is selected. Quit the running copy, then try again so Melko can launch and "
                                         "configure " +
                                         selected->name + ".");
}

// True only when exactly one copy runs and both paths are known and differ. An unknown path gives
// false here but an error in validationError, so callers need that check first.
bool needsEditionSwitch(const std::optional<AbletonInstallation>& selected,
                        const std::vector<AbletonRunningInstance>& running) {
    if (!selected || running.size() != 1) return false;
    const auto runningPath = normalized(running.front().path);
    const auto selectedPath = normalized(selected->path);
    return runningPath && selectedPath && *runningPath != *selectedPath;
}

// The stored target may be the application, its remote scripts folder or the script's install
// folder, so each of the three is tried for every installation.
std::vector<AbletonInstallation> installations(const std::string& storedTargetPath,
                                               const std::vector<AbletonInstallation>& from) {
    std::vector<AbletonInstallation> result;
    const auto target = normalized(storedTargetPath);
    if (!target) return result;
    for (const auto& installation : from) {
        for (const std::string& candidate :
             {installation.path, installation.remoteScriptsPath, installation.remoteScriptInstallPath()}) {
            if (trimmed(candidate).empty()) continue;
            if (normalized(candidate) == target) {
                result.push_back(installation);
                // One match is enough; going on could add the same installation twice when two of
                // its paths are equal.
                break;
            }
        }
    }
    return result;
}

std::optional<AbletonInstallation> preferred(const std::vector<AbletonInstallation>& from,
                                             const std::optional<std::string>& applicationPath) {
    if (const auto wanted = normalized(applicationPath)) {
        for (const auto& installation : from) {
            if (trimmed(installation.path).empty()) continue;
            if (normalized(installation.path) == wanted) return installation;
        }
    }
    // Reached also when a wanted path matched nothing: a single installation is then taken anyway,
    // while two or more give none and leave the choice open.
    if (from.size() == 1) return from.front();
    return std::nullopt;
}

void persistPath(const std::string& path, UserDefaults& defaults) {
    defaults.setString(applicationPathKey, path);
    defaults.setString(installTargetPathKey, path);
}

std::optional<std::string> storedApplicationPath(const UserDefaults& defaults) {
    return defaults.string(applicationPathKey);
}

}  // namespace melko::AbletonInstallationSelection
