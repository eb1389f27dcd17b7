#pragma once
// The installer's procedure: close running copies of Melko, put the carried
// Melko.app into the destination folder (with administrator rights when the
// user's are not enough), check it, and start it. Blocking: run it off the main
// thread. Failures are InstallError.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include "Support/CommandLine.h"

namespace melko {

class Workspace;

class Installer {
public:
    // What the procedure reaches outside itself; tests give their own.
    struct Environment {
        std::optional<std::string> bundlePath;  // the installer's own bundle
        std::shared_ptr<Workspace> workspace;
        std::string pgrep;
        qint64 ownProcessIdentifier = 0;
        unsigned effectiveUserId = 0;
        // Runs a shell script as administrator; the error text, or none on success.
        std::function<std::optional<std::string>(const std::string& script)> runPrivileged;
        // Waits between process checks (tests shorten them).
        std::function<void(double seconds)> sleep;
        // Whether the installed application can eject a disk here (it asks udisksctl).
        std::function<bool()> canEjectVolumes;

        static Environment system();
    };

    // "--dest <folder>" (the element after the first "--dest", whatever it is) and
    // "--no-launch", before the "--" that ends the options.
    explicit Installer(const QStringList& arguments, Environment environment = Environment::system());

    // The program's options, and what "Install Melko --help" prints.
    static CommandLineOptions commandLineOptions();
    static QString usageText();
    // Why the arguments name no folder to install into ("--dest" given an empty
    // value), for the program to refuse before it touches anything; none when fine.
    static std::optional<std::string> destinationProblem(const QStringList& arguments);

    const std::string& destinationDir() const { return m_destinationDir; }
    bool launchAfterInstall() const { return m_launchAfterInstall; }
    const Environment& environment() const { return m_environment; }

    std::optional<std::string> embeddedAppPath() const;
    std::string destinationPath() const;
    // The volume the installer runs from: the volumes root's folder it lies in.
    std::optional<std::string> installerVolumePath() const;

    // The whole procedure; throws InstallError (copyFailed, touching nothing, when
    // no destination folder is named). Once installed, a note for the user
    // when something stayed behind (an old copy that could not be removed), else none.
    std::optional<std::string> install() const;
    std::vector<int> runningMelkoProcessIdentifiers() const;
    bool waitForProcessesToExit(const std::vector<int>& processIdentifiers, double timeoutSeconds) const;
    // The arguments the installed application is started with.
    QStringList launchArguments() const;
    // Whether the started application will eject the disk the installer runs from:
    // it runs from one, and a disk can be ejected here.
    bool ejectsInstallerVolume() const;
    // Starts the installed application; the error text, or none.
    std::optional<std::string> launchInstalledApp() const;

    // Runs `script` with bash through `launcher` (directly when `elevated`), waiting
    // for it; the error text, or none on success.
    static std::optional<std::string> runAsAdministrator(const std::string& script, const std::string& launcher,
                                                         bool elevated);

    // The administrator script of the copy: closes this user's copies once more (the
    // same copies the procedure counts), then replaces the destination through a
    // checked staged copy.
    std::string privilegedScript() const;

private:
    void closeRunningCopies() const;

    std::string m_destinationDir;
    bool m_launchAfterInstall = true;
    Environment m_environment;
};

}  // namespace melko
