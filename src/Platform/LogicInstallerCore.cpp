/*
 * Finds the DAW, compares the carried Audio Unit component with the installed one and copies the
 * carried one into the user's plug-in folder. The object holds only the workspace, so its answers
 * come from the disk at the time of the call and may change between two calls. The path lookups
 * feed the version lookups, and componentNeedsInstall weighs both. installComponent does not
 * consult that check: it replaces the component even when the versions match.
 */
#include "Platform/LogicInstallerCore.h"

#include <QDir>

#include "Platform/Install/InstallerError.h"
#include "Platform/Install/InstallerFiles.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PropertyList.h"
#include "Platform/Workspace.h"

namespace melko {

using namespace installer;

namespace {

// None stands both for an Info.plist that could not be read and for one without a version string;
// callers cannot tell the two apart.
std::optional<std::string> componentVersion(const std::string& component) {
    auto plist = PropertyList::readDictionary(component + "/Contents/Info.plist");
    if (!plist) return std::nullopt;
    return PropertyList::string(*plist, "CFBundleShortVersionString");
}

}  // namespace

LogicInstallerCore::LogicInstallerCore(std::shared_ptr<Workspace> workspace) : m_workspace(std::move(workspace)) {}

std::optional<LogicInstallation> LogicInstallerCore::findLogicInstallation() const {
    // The lookup by bundle identifier does not depend on the file name. Only when it finds nothing
    // are the two usual names tried, in this order, so "Logic Pro.app" wins when both exist.
    auto candidate = m_workspace->applicationForBundleIdentifier("com.apple.logic10");
    if (!candidate) {
        const std::string folder = PlatformPaths::current().applications;
        for (const std::string& fallback : {folder + "/Logic Pro.app", folder + "/Logic Pro X.app"}) {
            if (exists(fallback)) {
                candidate = fallback;
                break;
            }
        }
    }
    if (!candidate) return std::nullopt;
    std::string name = lastComponent(*candidate);
    // Takes out each ".app" it finds, not only the ending: "Logic Pro.app" becomes "Logic Pro".
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app")) name.erase(at, 4);
    std::optional<std::string> version;
    // An unreadable Info.plist only leaves the version empty; the installation is still reported.
    if (auto plist = PropertyList::readDictionary(*candidate + "/Contents/Info.plist"))
        version = PropertyList::string(*plist, "CFBundleShortVersionString");
    return LogicInstallation{name, *candidate, version};
}

std::string LogicInstallerCore::installedComponentPath() const {
    return PlatformPaths::current().audioUnitComponents + "/Melko.component";
}

std::optional<std::string> LogicInstallerCore::bundledComponentPath(
    const std::optional<std::string>& bundlePath) const {
    if (!bundlePath) return std::nullopt;
    // The copy inside the bundle wins over one lying beside it. For "/A/M.app" the second place is
    // "/A/Melko.component".
    for (const std::string& candidate :
         {*bundlePath + "/Contents/Resources/Melko.component", parentFolder(*bundlePath) + "/Melko.component"})
        if (exists(candidate)) return candidate;
    return std::nullopt;
}

bool LogicInstallerCore::hasBundledComponent(const std::optional<std::string>& bundlePath) const {
    return bundledComponentPath(bundlePath).has_value();
}

bool LogicInstallerCore::isComponentInstalled() const {
    return exists(installedComponentPath());
}

std::optional<std::string> LogicInstallerCore::installedComponentVersion() const {
    return componentVersion(installedComponentPath());
}

std::optional<std::string> LogicInstallerCore::bundledComponentVersion(
    const std::optional<std::string>& bundlePath) const {
    const auto component = bundledComponentPath(bundlePath);
    if (!component) return std::nullopt;
    return componentVersion(*component);
}

bool LogicInstallerCore::componentNeedsInstall(const std::optional<std::string>& bundlePath) const {
    if (!hasBundledComponent(bundlePath)) return false;
    if (!isComponentInstalled()) return true;
    const auto bundled = bundledComponentVersion(bundlePath);
    const auto installed = installedComponentVersion();
    // A version that cannot be read on either side asks for an install, so a damaged installed
    // component gets replaced. Below, versions are compared for equality only: carried 1.2 against
    // installed 1.3 also gives true.
    if (!bundled || !installed) return true;
    return *bundled != *installed;
}

void LogicInstallerCore::installComponent(const std::optional<std::string>& bundlePath) const {
    const auto source = bundledComponentPath(bundlePath);
    if (!source)
        throw InstallerError::installFailed("This build of Melko does not include the Logic Pro analyzer plugin.");
    const std::string destination = installedComponentPath();
    const std::string folder = parentFolder(destination);
    // The folder may not exist yet for this user. mkpath creates missing parents too and succeeds
    // when the folder is already there.
    if (!QDir().mkpath(q(folder))) throw InstallerError::installFailed("Could not create the folder " + folder);
    std::string error;
    // Swapped in only once the copy has its Info.plist: a failed copy keeps the installed component.
    if (!replaceWithCopy(*source, destination, "Contents/Info.plist", &error))
        throw InstallerError::installFailed(error);
}

}  // namespace melko
