#pragma once
// Application bundles (X.app/Contents/MacOS/<executable>, Contents/Info.plist,
// Contents/Resources), which the build also stages on Linux.

#include <optional>
#include <string>

namespace melko {

struct BundleInfo {
    std::string path;                         // the .app folder
    std::optional<std::string> identifier;    // CFBundleIdentifier
    std::optional<std::string> name;          // CFBundleName, else the folder's name without ".app"
    std::optional<std::string> executable;    // CFBundleExecutable
    std::optional<std::string> shortVersion;  // CFBundleShortVersionString
};

namespace Bundles {

// The bundle that holds an executable at <bundle>/Contents/MacOS/<name>, or none.
std::optional<std::string> bundleAroundExecutable(const std::string& executablePath);

// The running program's own bundle, or none when it does not run from one.
std::optional<std::string> ownBundlePath();

// The folder of what a program reads beside its executable (setwright, device
// calibrations, icons): its bundle's Contents/Resources when the executable lies in
// X.app/Contents/MacOS, else <executable folder>/../share/melko.
std::string resourceDirectory(const std::string& executablePath);
// The running program's, or none without an application object.
std::optional<std::string> ownResourceDirectory();

// What the bundle's Info.plist says; an unreadable list leaves the fields empty.
BundleInfo info(const std::string& bundlePath);

// The file name without one final ".app".
std::string nameWithoutAppExtension(const std::string& bundlePath);

}  // namespace Bundles

}  // namespace melko
