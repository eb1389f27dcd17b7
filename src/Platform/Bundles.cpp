/*
 * Derives bundle and resource locations from an executable's path as text, without checking that
 * they exist, and reads a bundle's property list into a BundleInfo. The variants for the running
 * program hand Qt's application path to the general functions, so they give none until a
 * QCoreApplication exists.
 */
#include "Platform/Bundles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "Platform/PropertyList.h"

namespace melko::Bundles {

std::optional<std::string> bundleAroundExecutable(const std::string& executablePath) {
    static const std::string marker = ".app/Contents/MacOS/";
    // The last marker wins, so a bundle nested in another yields the inner one.
    const auto at = executablePath.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    const std::string rest = executablePath.substr(at + marker.size());
    // The executable must lie directly in MacOS; a deeper path gives none.
    if (rest.empty() || rest.find('/') != std::string::npos) return std::nullopt;
    // Adding 4 keeps ".app": in "/A/X.app/Contents/MacOS/x" the marker starts at 4, leaving
    // "/A/X.app".
    return executablePath.substr(0, at + 4);
}

std::optional<std::string> ownBundlePath() {
    if (!QCoreApplication::instance()) return std::nullopt;
    return bundleAroundExecutable(QCoreApplication::applicationFilePath().toStdString());
}

std::string resourceDirectory(const std::string& executablePath) {
    if (auto bundle = bundleAroundExecutable(executablePath)) return *bundle + "/Contents/Resources";
    const QString folder = QFileInfo(QString::fromStdString(executablePath)).path();
    // cleanPath folds the ".." as text: /usr/bin/x gives /usr/share/melko.
    return QDir::cleanPath(folder + QStringLiteral("/../share/melko")).toStdString();
}

std::optional<std::string> ownResourceDirectory() {
    if (!QCoreApplication::instance()) return std::nullopt;
    return resourceDirectory(QCoreApplication::applicationFilePath().toStdString());
}

std::string nameWithoutAppExtension(const std::string& bundlePath) {
    std::string name = QFileInfo(QString::fromStdString(bundlePath)).fileName().toStdString();
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    return name;
}

BundleInfo info(const std::string& bundlePath) {
    BundleInfo result;
    result.path = bundlePath;
    if (auto plist = PropertyList::readDictionary(bundlePath + "/Contents/Info.plist")) {
        result.identifier = PropertyList::string(*plist, "CFBundleIdentifier");
        result.name = PropertyList::string(*plist, "CFBundleName");
        result.executable = PropertyList::string(*plist, "CFBundleExecutable");
        result.shortVersion = PropertyList::string(*plist, "CFBundleShortVersionString");
    }
    // An empty name counts as missing, so name is set even when the list is unreadable.
    if (!result.name || result.name->empty()) result.name = nameWithoutAppExtension(bundlePath);
    return result;
}

}  // namespace melko::Bundles
