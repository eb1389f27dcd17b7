// The analyzer VST3: the application's copy, the installed copies, versions and
// the privileged installation.

#include <unistd.h>

#include "Platform/Install/InstallerFiles.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PrivilegedRunner.h"
#include "Platform/PropertyList.h"

namespace melko {

using namespace installer;

namespace {

// Both names under which the plug-in may be installed. The order is relied on: vst3InstallPath
// takes the first as the install target, and installedVST3Info reports the first one that has a
// version.
std::vector<std::string> installedLocations() {
    const std::string folder = PlatformPaths::current().systemVST3;
    return {folder + "/Melko.vst3", folder + "/MelkoVST3.vst3"};
}

// Reduces a version to the part that is compared: a leading "v" goes, and so does everything from
// the first dash. "v1.4.2-beta3" becomes "1.4.2".
std::string comparisonForm(std::string version) {
    if (!version.empty() && version.front() == 'v') version.erase(0, 1);
    if (const auto dash = version.find('-'); dash != std::string::npos) version.resize(dash);
    return version;
}

// Empty both when Info.plist cannot be read and when it holds no usable version, so callers cannot
// tell the two apart.
std::optional<std::string> bundleVersion(const std::string& bundle) {
    auto plist = PropertyList::readDictionary(bundle + "/Contents/Info.plist");
    if (!plist) return std::nullopt;
    return MelkoInstallerCore::vst3ComponentVersion(*plist);
}

}  // namespace

std::string MelkoInstallerCore::vst3InstallPath() const {
    return installedLocations().front();
}

std::optional<std::string> MelkoInstallerCore::findVST3Bundle(const std::optional<std::string>& bundlePath) const {
    // Unlike the script and the analyzer binary, the plug-in has no fallback under home: without
    // an application bundle there is no source.
    if (!bundlePath) return std::nullopt;
    // The copy inside the bundle wins over one lying beside it.
    for (const std::string& candidate :
         {*bundlePath + "/Contents/Resources/Melko.vst3", parentFolder(*bundlePath) + "/Melko.vst3"})
        if (exists(candidate)) return candidate;
    return std::nullopt;
}

bool MelkoInstallerCore::hasVST3Source(const std::optional<std::string>& bundlePath) const {
    return findVST3Bundle(bundlePath).has_value();
}

// The short version string is preferred and returned as written. The build version serves only
// when that is missing or empty, and is reduced first: "v12-3" gives "12". Empty values count as
// missing.
std::optional<std::string> MelkoInstallerCore::vst3ComponentVersion(const Json& info) {
    if (auto short_ = PropertyList::string(info, "CFBundleShortVersionString"); short_ && !short_->empty())
        return short_;
    if (auto version = PropertyList::string(info, "CFBundleVersion"); version && !version->empty())
        return comparisonForm(*version);
    return std::nullopt;
}

std::optional<std::string> MelkoInstallerCore::bundledVST3Version(const std::optional<std::string>& bundlePath) const {
    const auto bundle = findVST3Bundle(bundlePath);
    if (!bundle) return std::nullopt;
    return bundleVersion(*bundle);
}

// Looks at existence alone, so a bundle with an unreadable Info.plist counts as installed here
// although allInstalledVST3Info leaves it out.
bool MelkoInstallerCore::isVST3InstalledAnywhere() const {
    for (const auto& location : installedLocations())
        if (exists(location)) return true;
    return false;
}

// Results keep the order of installedLocations, and a location without a readable version adds
// nothing. An empty result therefore does not prove that no plug-in is installed.
std::vector<VST3Info> MelkoInstallerCore::allInstalledVST3Info() const {
    std::vector<VST3Info> result;
    for (const auto& location : installedLocations())
        if (auto version = bundleVersion(location)) result.push_back({*version, location});
    return result;
}

std::optional<VST3Info> MelkoInstallerCore::installedVST3Info() const {
    auto all = allInstalledVST3Info();
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<std::string> MelkoInstallerCore::installedVST3Version() const {
    if (auto info = installedVST3Info()) return info->version;
    return std::nullopt;
}

bool MelkoInstallerCore::installedVST3NeedsUpdate(const std::optional<std::string>& bundlePath) const {
    // Nothing installed means nothing to update. An unknown version on either side also answers
    // false, so an update is reported only when two versions were read and differ.
    if (!isVST3InstalledAnywhere()) return false;
    const auto installed = allInstalledVST3Info();
    if (installed.empty()) return false;
    const auto bundled = bundledVST3Version(bundlePath);
    if (!bundled) return false;
    // Both sides are reduced, so an installed "v1.4.2" and a bundled "1.4.2-rc1" count as equal.
    // Any difference counts, including an installed version newer than the bundled one. Only the
    // first installed copy is compared.
    return comparisonForm(installed.front().version) != comparisonForm(*bundled);
}

// The new bundle is staged beside the old one and swapped in by rename, so a
// failed or cancelled run leaves the installed plug-in as it was.
QCoro::Task<void> MelkoInstallerCore::installVST3PluginSystem(std::optional<std::string> bundlePath) const {
    const auto source = findVST3Bundle(bundlePath);
#ifdef Q_OS_MACOS
    if (!source) throw InstallerError::binaryNotFound("Melko.vst3 plug-in bundle in the application bundle");
#else
    if (!source) throw InstallerError::binaryNotFound("Melko.vst3 plug-in bundle in Melko.app");
#endif
    const std::string destination = vst3InstallPath();
    const auto& Q = PrivilegedRunner::quote;
    std::string script = "mkdir -p " + Q(PlatformPaths::current().systemVST3) + "\n";
    // On a first installation there is no destination yet and xattr fails, hence the ignored
    // result.
    script += "xattr -rc " + Q(destination) + " 2>/dev/null || true\n";
    // The user id is taken in this process, because one read inside the script would be that of
    // the account the script runs as.
    for (const auto& line : stagedReplaceLines(*source, destination, "Contents/Info.plist", ::geteuid()))
        script += line + "\n";
    co_await runPrivilegedShellScript(std::move(script));
    // The script finishing is not taken as proof: the bundle has to be present afterwards,
    // otherwise the caller gets an error.
    if (!exists(destination))
        throw InstallerError::installFailed("VST3 system install appeared to succeed but the bundle was not created.");
}

}  // namespace melko
