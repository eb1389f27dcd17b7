#pragma once
// Files for installer tests: application bundles with Info.plists, Live bundles
// with their remote-scripts folder, scripts and plug-in bundles, all under the
// test's HOME and a private MELKO_PLATFORM_ROOT.

#include <string>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

namespace melko::test {

inline void writeFile(const std::string& path, const std::string& text) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.data(), static_cast<qint64>(text.size()));
}

inline std::string readFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

inline std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n" +
           body + "</dict>\n</plist>\n";
}

inline std::string plistEntry(const std::string& key, const std::string& value) {
    return "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
}

// A bundle with an Info.plist of these string entries.
inline void makeBundle(const std::string& path, const std::string& entries) {
    writeFile(path + "/Contents/Info.plist", plist(entries));
}

// A plug-in bundle carrying a short version.
inline void makeVersionedBundle(const std::string& path, const std::string& version) {
    makeBundle(path, plistEntry("CFBundleShortVersionString", version));
}

// Ableton Live with its remote-scripts folder.
inline std::string makeLiveBundle(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    QDir().mkpath(QString::fromStdString(path + "/Contents/App-Resources/MIDI Remote Scripts"));
    makeBundle(path, plistEntry("CFBundleIdentifier", "com.ableton.live") + plistEntry("CFBundleExecutable", "Live"));
    return path;
}

inline std::string script(const std::string& version,
                          const std::string& body = "def create_instance(c):\n    return None\n") {
    return "# Melko\nMELKO_VERSION = \"" + version + "\"\n" + body;
}

// Moves every system root under a temporary folder for the test's life.
class PlatformRoot {
public:
    PlatformRoot() { qputenv("MELKO_PLATFORM_ROOT", m_dir.path().toUtf8()); }
    ~PlatformRoot() { qunsetenv("MELKO_PLATFORM_ROOT"); }
    std::string path() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
};

}  // namespace melko::test
