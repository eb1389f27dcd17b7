#pragma once
// Ejecting the installer's disk once the installed application runs.

#include <optional>
#include <string>
#include <vector>

#include <QStringList>

namespace melko {

class VolumeEjector;

namespace InstallerVolumeEjector {

inline constexpr const char* flag = "--eject-installer-volume";

// Volumes directly under `volumesDirectory` holding "Install Melko.app", ascending.
std::vector<std::string> installerVolumes(const std::string& volumesDirectory);

// The value after the flag, only when it names a folder directly under the volumes
// root once normalised (no "..", no other disk).
std::optional<std::string> volumeFromArguments(const QStringList& arguments);

// Blocking: up to `attempts` ejects, sleeping `delaySeconds` (program time) between failed ones.
bool ejectWithRetry(VolumeEjector& ejector, const std::string& volume, int attempts, double delaySeconds);

// What the application ejects at start-up: nothing when it runs from a volume
// itself; otherwise the installer volumes, with the command line's one first.
std::vector<std::string> volumesToEject(const QStringList& arguments, const std::string& executablePath);

}  // namespace InstallerVolumeEjector

}  // namespace melko
