#pragma once
// Rules for the user's choice among detected installations: normalised path
// comparison, the preferred installation, matching a stored target, storing the
// choice and checking it against the running copies. Kept beside the installer
// core, whose restart relies on the same check.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Install/InstallerError.h"
#include "Platform/Install/InstallerRecords.h"

namespace melko {

class UserDefaults;

namespace AbletonInstallationSelection {

// Trimmed, standardised, symbolic links resolved; none for an absent or blank path.
std::optional<std::string> normalized(const std::optional<std::string>& path);

std::optional<InstallerError> validationError(const std::optional<AbletonInstallation>& selectedInstallation,
                                              const std::vector<AbletonRunningInstance>& runningInstances,
                                              bool allowEditionSwitch);
bool needsEditionSwitch(const std::optional<AbletonInstallation>& selectedInstallation,
                        const std::vector<AbletonRunningInstance>& runningInstances);
std::vector<AbletonInstallation> installations(const std::string& matchingStoredTargetPath,
                                               const std::vector<AbletonInstallation>& from);
std::optional<AbletonInstallation> preferred(const std::vector<AbletonInstallation>& from,
                                             const std::optional<std::string>& applicationPath);

// Stores the path under both keys below.
void persistPath(const std::string& path, UserDefaults& defaults);
std::optional<std::string> storedApplicationPath(const UserDefaults& defaults);

// The user-defaults keys of the choice.
inline constexpr const char* applicationPathKey = "abletonApplicationPath";
inline constexpr const char* installTargetPathKey = "componentInstallTargetPath";

}  // namespace AbletonInstallationSelection

}  // namespace melko
