// Finding the Ableton Live applications that can take the remote script.

#include <algorithm>
#include <map>
#include <set>

#include <QFileInfo>

#include "Platform/Bundles.h"
#include "Platform/Install/InstallerFiles.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/Workspace.h"
#include "Support/Log.h"

namespace melko {

namespace {

// What the log says of the default Live Set application: macOS keeps it in Launch
// Services; this platform keeps none that Melko reads or registers with.
#ifdef Q_OS_MACOS
constexpr const char* kDefaultLookupLine = "Looking up default Ableton path via Launch Services";
constexpr const char* kDefaultSource = "Launch Services default";
// This text is itself the printf format handed to qCInfo with the installation's name, so each
// platform's variant must hold exactly one %s.
constexpr const char* kRegistrationLine = "Registering %s with Launch Services (no .als handler was set)";
#else
constexpr const char* kDefaultLookupLine = "Looking up the default application for Live Sets";
constexpr const char* kDefaultSource = "default Live Set application";
constexpr const char* kRegistrationLine = "No .als handler is set; %s is not registered as one on this platform";
#endif

}  // namespace

using namespace installer;

namespace {

constexpr double kToolTimeout = 10;

// Both \n and \r end a line, so a \r\n pair yields an empty piece between them, which is dropped:
// "a\r\nb\n" gives "a" and "b". Spaces are kept, since the lines are used as paths.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // After a final newline start equals text.size(). The <= lets that last round run: substr at
    // the size is legal and gives an empty string, and the missing separator ends the loop.
    while (start <= text.size()) {
        const auto end = text.find_first_of("\n\r", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// A case-sensitive first sieve for folder entries. The version and the bundle's contents are left
// to checkAbletonApp.
bool isLiveBundleName(const std::string& name) {
    return name.starts_with("Ableton Live") && name.ends_with(".app");
}

// A folder can carry the execute bit too, so isFile() is needed to rule it out. A link to an
// executable file passes, because QFileInfo looks at its target.
bool isExecutableFile(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.isFile() && info.isExecutable();
}

std::string lowered(std::string s) {
    // std::tolower is undefined for negative values, so bytes above 127 have to arrive as unsigned
    // char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// Maps an application name to the preferences of its major version. No version in the name, no
// readable preferences folder and no matching subfolder all give an empty result, which
// checkAbletonApp stores in the record without rejecting the bundle.
std::optional<std::string> MelkoInstallerCore::findUserRemoteScriptsPath(const std::string& name) {
    const auto major = extractMajorVersion(name);
    if (!major) return std::nullopt;
    const std::string preferences = PlatformPaths::current().abletonPreferences;
    auto entries = listFolder(preferences);
    if (!entries) return std::nullopt;
    // The closing dot keeps majors apart: "Live 1." does not match "Live 11.3".
    const std::string prefix = "Live " + std::to_string(*major) + ".";
    std::vector<std::string> kept;
    for (const auto& e : *entries)
        if (e.starts_with(prefix)) kept.push_back(e);
    std::sort(kept.begin(), kept.end());
    // Goes backwards through the string order and stops at the first folder that has the scripts
    // subfolder: with "Live 11.2" and "Live 11.3" present, the second is tried first.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const std::string folder = preferences + "/" + *it + "/User Remote Scripts";
        if (exists(folder)) return folder;
    }
    return std::nullopt;
}

// Asks which application would open a Live Set file, and by content type only if that gives
// nothing. The answer is made canonical because checkAbletonApp compares it as plain text.
std::optional<std::string> MelkoInstallerCore::findDefaultAbletonPath() const {
    const auto& workspace = *m_services.workspace;
    if (auto app = workspace.applicationToOpenFile(PlatformPaths::current().liveSetProbe)) return canonicalPath(*app);
    if (auto app = workspace.defaultApplicationForContentType("com.ableton.live-set")) return canonicalPath(*app);
    return std::nullopt;
}

// Turns a bundle path into a record, or logs why not and returns nothing. defaultPath must already
// be canonical. The record keeps the path as the candidate gave it, not its canonical form.
std::optional<AbletonInstallation> MelkoInstallerCore::checkAbletonApp(
    const std::string& candidate, const std::optional<std::string>& canonical,
    const std::optional<std::string>& defaultPath, const std::vector<int>& runningProcessIDs) const {
    const std::string fileName = lastComponent(candidate);
    const std::string stem = fileName.ends_with(".app") ? fileName.substr(0, fileName.size() - 4) : fileName;
    const auto version = extractMajorVersion(stem);
    // Why a bundle is not taken is said at info level: a Live that is there but not
    // listed is otherwise a puzzle.
    std::string reason;
    // The stem has lost its final ".app", so a second one in any letter case means a doubled
    // suffix: "Ableton Live 12 Suite.App.app" is refused. The tests run in this order so that
    // *version is read only once it is known to exist.
    if (!fileName.starts_with("Ableton Live") || !fileName.ends_with(".app") ||
        lowered(stem).find(".app") != std::string::npos) {
        reason = "its name is not \"Ableton Live <version> <edition>.app\"";
    } else if (!version) {
        reason = "its name gives no whole Live version";
    } else if (*version < minimumMajorVersion) {
        reason = "Live " + std::to_string(*version) + " is older than Live " + std::to_string(minimumMajorVersion) +
                 ", the oldest supported";
    }
    if (!reason.empty()) {
        qCInfo(lcInstaller, "Skipping non-installable Ableton bundle candidate: %s (%s)", candidate.c_str(),
               reason.c_str());
        return std::nullopt;
    }
    const std::string remoteScripts = candidate + "/Contents/App-Resources/MIDI Remote Scripts";
    if (!exists(remoteScripts)) {
        qCInfo(lcInstaller,
               "Skipping non-installable Ableton bundle candidate: %s (it has no Contents/App-Resources/MIDI Remote "
               "Scripts folder, where Live keeps its control surface scripts)",
               candidate.c_str());
        return std::nullopt;
    }
    // A caller that has already resolved the path passes it in, which spares a second lookup on
    // disk.
    const std::string canonicalCandidate = canonical ? *canonical : canonicalPath(candidate);
    const bool isDefault = defaultPath && *defaultPath == canonicalCandidate;
    return AbletonInstallation(stem, candidate, remoteScripts, findUserRemoteScriptsPath(stem),
                               PlatformPaths::current().abletonUserLibraryRemoteScripts, isDefault, runningProcessIDs);
}

// Gathers candidates from running processes, the system's default, the bundle identifier,
// Spotlight, the standard folders and other volumes, and uses the find tool only if all of these
// gave nothing. The first source to deliver an accepted bundle decides the path kept in its
// record.
std::vector<AbletonInstallation> MelkoInstallerCore::findAbletonInstallations() const {
    const PlatformPaths paths = PlatformPaths::current();
    qCInfo(lcInstaller, "Starting Ableton detection...");
    std::vector<AbletonInstallation> found;
    std::set<std::string> seen;
    std::map<std::string, std::vector<AbletonRunningInstance>> runningByPath;

    const auto running = runningAbletonInstances();
    // Keyed by canonical path, so a process started through a link still matches the bundle found
    // elsewhere. Several processes of one application collect under one key; those without a path
    // are left out.
    for (const auto& instance : running)
        if (instance.path) runningByPath[canonicalPath(*instance.path)].push_back(instance);

    qCDebug(lcInstaller, "%s", kDefaultLookupLine);
    // Needed before the first addCandidate call, since each record's isDefault is settled when it
    // is made.
    const auto defaultPath = findDefaultAbletonPath();
    qCInfo(lcInstaller, "Default Ableton path: %s", defaultPath ? defaultPath->c_str() : "none");

    auto addCandidate = [&](const std::string& candidate, const char* source) {
        const std::string canonical = canonicalPath(candidate);
        // Different spellings of one bundle, such as a link and its target, share a canonical path
        // and give one record.
        if (seen.count(canonical)) return;
        std::vector<int> pids;
        if (auto it = runningByPath.find(canonical); it != runningByPath.end())
            for (const auto& instance : it->second) pids.push_back(instance.processIdentifier);
        auto record = checkAbletonApp(candidate, canonical, defaultPath, pids);
        if (!record) return;
        qCInfo(lcInstaller, "Found via %s: %s at %s", source, record->name.c_str(), candidate.c_str());
        found.push_back(std::move(*record));
        // Marked only after acceptance, so a refused bundle is checked again when another source
        // names it.
        seen.insert(canonical);
    };

    for (const auto& instance : running)
        if (instance.path) addCandidate(*instance.path, "running process");
    if (defaultPath) addCandidate(*defaultPath, kDefaultSource);
    if (auto byIdentifier = m_services.workspace->applicationForBundleIdentifier("com.ableton.live"))
        addCandidate(*byIdentifier, "bundle identifier");

    // Spotlight is asked only where it exists: a platform without it (or a machine
    // without its tool) is no failure of the search.
    const std::string& spotlight = m_services.spotlightTool;
    if (spotlight.empty()) {
        qCDebug(lcInstaller, "No search index to ask on this platform: the search goes on in the folders");
    } else if (!isExecutableFile(spotlight)) {
        qCDebug(lcInstaller, "Spotlight's query tool %s is not there: the search goes on without it",
                spotlight.c_str());
    } else {
        qCDebug(lcInstaller, "Running mdfind search...");
        // Missing output ends only this step; the folder scans below run either way.
        if (auto output = runCommand(spotlight, {"kMDItemFSName == 'Ableton Live*.app'"}, kToolTimeout)) {
            const auto lines = nonEmptyLines(*output);
            qCInfo(lcInstaller, "mdfind returned %ld result(s)", static_cast<long>(lines.size()));
            for (const auto& line : lines) addCandidate(line, "Spotlight");
        } else {
            qCCritical(lcInstaller, "mdfind returned no results (Spotlight may be unavailable)");
        }
    }

    qCDebug(lcInstaller, "Scanning standard locations...");
    std::vector<std::string> standard{paths.applications};
    // Keeps one folder from being scanned twice when both settings name it.
    if (paths.userApplications != paths.applications) standard.push_back(paths.userApplications);
    for (const auto& folder : standard) {
        auto entries = listFolder(folder);
        if (!entries) continue;
        for (const auto& entry : *entries)
            if (isLiveBundleName(entry)) addCandidate(folder + "/" + entry, "standard path");
    }

    if (auto volumes = listFolder(paths.volumes)) {
        const std::string applicationsCanonical = canonicalPath(paths.applications);
        for (const auto& volume : *volumes) {
            const std::string folder = paths.volumes + "/" + volume + "/Applications";
            // A volume entry may be a link to the system disk, whose applications folder was
            // scanned above; comparing canonical paths catches that.
            if (canonicalPath(folder) == applicationsCanonical) continue;
            auto entries = listFolder(folder);
            if (!entries) continue;
            for (const auto& entry : *entries)
                if (isLiveBundleName(entry)) addCandidate(folder + "/" + entry, "external volume");
        }
    }

    // No applications folder (or no find tool): nothing a find search could turn up.
    if (found.empty() && isExecutableFile(paths.find) &&
        QFileInfo(QString::fromStdString(paths.applications)).isDir()) {
        qCInfo(lcInstaller, "No installations found yet \u2014 trying find command as fallback");
        // Depth 2 reaches one level further than the scan above: it also finds a bundle inside a
        // subfolder of the applications folder. The type test admits real folders, not links to
        // them.
        if (auto output = runCommand(paths.find,
                                     {paths.applications, "-maxdepth", "2", "-name", "Ableton Live*.app", "-type", "d"},
                                     kToolTimeout)) {
            const auto lines = nonEmptyLines(*output);
            qCInfo(lcInstaller, "find returned %ld result(s)", static_cast<long>(lines.size()));
            for (const auto& line : lines) addCandidate(line, "find fallback");
        }
    }

    // Has to come before the sort: front() is still the first bundle found, so an accepted running
    // one is preferred. A default that was refused as a candidate still counts as set and is left
    // alone. The records of this run keep isDefault false even after the registration.
    if (!defaultPath && !found.empty()) {
        qCInfo(lcInstaller, kRegistrationLine, found.front().name.c_str());
        m_services.workspace->registerApplication(found.front().path);
    }
    qCInfo(lcInstaller, "Detection complete: found %ld Ableton installation(s)", static_cast<long>(found.size()));

    // The default comes first, then names in byte order. Stability keeps the search order among
    // equal names, such as two copies of the same edition on different disks.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.isDefault != b.isDefault) return a.isDefault;
        return a.name < b.name;
    });
    return found;
}

}  // namespace melko
