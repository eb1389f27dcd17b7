#pragma once
// The records component installation exchanges: installed and running copies of
// Ableton Live, installed VST3 copies and the outcome of a batch update.

#include <optional>
#include <string>
#include <vector>

namespace melko {

struct AbletonInstallation {
    std::string name;
    std::string path;
    std::string remoteScriptsPath;
    std::optional<std::string> userRemoteScriptsPath;
    std::optional<std::string> userLibraryRemoteScriptsPath;
    bool isDefault = false;
    std::vector<int> runningProcessIDs;  // ascending

    AbletonInstallation() = default;
    AbletonInstallation(std::string name, std::string path, std::string remoteScriptsPath,
                        std::optional<std::string> userRemoteScriptsPath,
                        std::optional<std::string> userLibraryRemoteScriptsPath, bool isDefault,
                        std::vector<int> runningProcessIDs);

    const std::string& id() const { return path; }
    // Where the remote script goes: the User Library folder when known.
    const std::string& remoteScriptInstallPath() const;
    int runningInstanceCount() const { return static_cast<int>(runningProcessIDs.size()); }
    bool isRunning() const { return !runningProcessIDs.empty(); }
    std::optional<std::string> runningInstanceLabel() const;

    // The path is the identity.
    bool operator==(const AbletonInstallation& other) const { return path == other.path; }
};

struct AbletonRunningInstance {
    std::string name;
    std::optional<std::string> path;
    int processIdentifier = 0;
    bool isActive = false;

    std::string displayName() const { return name.empty() ? "Ableton Live" : name; }
    std::string displayPath() const { return path.value_or("Path unavailable"); }
    bool operator==(const AbletonRunningInstance&) const = default;
};

struct VST3Info {
    std::string version;
    std::string path;

    // "System" inside the system library folder, else "User".
    std::string locationLabel() const;
    // "~" in place of the home folder.
    std::string displayPath() const;
    bool operator==(const VST3Info&) const = default;
};

struct DeployResult {
    bool vst3Updated = false;
    bool scriptUpdated = false;
    std::vector<std::string> errors;

    bool success() const { return errors.empty(); }
};

}  // namespace melko
