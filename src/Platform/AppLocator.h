#pragma once
// Finds an installed application to start: by its bundle identifier on macOS; on
// Linux by a desktop entry in the XDG application folders whose file name or
// Name= line names it. Gives what Workspace::open starts (a bundle or an entry).

#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <QUrl>

namespace melko {

class Workspace;

struct AppIdentity {
    std::string bundleIdentifier;         // macOS
    std::vector<std::string> entryNames;  // desktop entry base names, without ".desktop"
    std::string displayName;              // a Name= line that also matches
};

class AppLocator {
public:
    // `applicationFolders`: the XDG application folders (the system's when empty).
    explicit AppLocator(Workspace& workspace, QStringList applicationFolders = {});
    std::optional<QUrl> locate(const AppIdentity& app) const;

    static const AppIdentity& lmStudio();

private:
    std::optional<QUrl> desktopEntry(const AppIdentity& app) const;
    [[maybe_unused]] Workspace& m_workspace;  // read by the macOS lookup only
    QStringList m_folders;
};

}  // namespace melko
