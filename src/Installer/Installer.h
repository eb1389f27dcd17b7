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
        // Called once the destination folder has been checked, before it is made
        // (tests plant a folder there).
        std::function<void()> folderChecked;

        static Environment system();
    };

    // "--dest <folder>" (the element after the "--dest") and "--no-launch",
    // before the "--" that ends the options. The program refuses what
    // commandLineProblem() names before it makes one.
    explicit Installer(const QStringList& arguments, Environment environment = Environment::system());

    // The program's options, and what "Install Melko --help" prints.
    static CommandLineOptions commandLineOptions();
    static QString usageText();
    // What the program refuses, before it touches anything, in arguments that ask for
    // no help and hold no unknown option: "--dest" without a folder (none, an empty
    // name, or an option in its place) and any argument that is neither an option
    // nor an option's value, also after the "--" that ends the options, and "--dest"
    // given twice. None when fine.
    static std::optional<std::string> commandLineProblem(const QStringList& arguments);

    const std::string& destinationDir() const { return m_destinationDir; }
    bool launchAfterInstall() const { return m_launchAfterInstall; }
    const Environment& environment() const { return m_environment; }

    std::optional<std::string> embeddedAppPath() const;
    // The folder made absolute, and the application in it.
    std::string destinationFolder() const;
    std::string destinationPath() const;
    // The folder as the user is told of it: none for the default Applications
    // folder, else its path.
    std::optional<std::string> namedDestination() const;
    // The volume the installer runs from: the volumes root's folder it lies in.
    std::optional<std::string> installerVolumePath() const;

    // The whole procedure; throws InstallError (copyFailed, touching nothing, when
    // no destination folder is named). The folder is made when it is missing and its
    // parent exists. Administrator rights are asked for only where the user's own
    // could not do it; every other failure says its cause. Once installed, a note for
    // the user when something stayed behind (an old copy that could not be removed),
    // else none.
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
    // Why the folder cannot receive the application whatever the rights (it is a
    // file, or its parent is missing); none when it can.
    std::optional<std::string> destinationFolderProblem() const;
    // Why the folder (followed through links), or the parent it is to be made in, is
    // one another user controls: theirs (root's counts as the administrator's), one
    // others may write in, or inside a folder others may rename things in. What they
    // put there would run as the user. None when no other user controls it.
    std::optional<std::string> destinationTrustProblem() const;
    // Whether the user's own rights fall short where an administrator's would not:
    // the folder (or, when it must be made, its parent) is closed to the user, or the
    // carried app holds something the user cannot read.
    bool rightsWouldHelp(const std::string& source) const;
    // What to say when the folder that must take the copy (or its parent, when it is
    // to be made) is the user's own but closed to them: theirs to open, not a matter
    // of rights. None otherwise.
    std::optional<std::string> ownFolderClosed() const;

    std::string m_destinationDir;
    bool m_launchAfterInstall = true;
    Environment m_environment;
};

}  // namespace melko
