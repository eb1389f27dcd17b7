#include "Installer/Installer.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef Q_OS_LINUX
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include "Installer/InstallError.h"
#include "Platform/Bundles.h"
#include "Platform/Install/InstallerFiles.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PrivilegedRunner.h"
#include "Platform/VolumeEjector.h"
#include "Platform/Workspace.h"
#include "Support/Clock.h"
#include "Support/FolderTrust.h"

namespace melko {

namespace {

constexpr std::chrono::seconds processCheckTimeLimit{30};
constexpr std::chrono::minutes administratorTimeLimit{15};

std::string trimmed(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).trimmed().toStdString();
}

}  // namespace

Installer::Environment Installer::Environment::system() {
    Environment env;
    env.bundlePath = Bundles::ownBundlePath();
    env.workspace = std::make_shared<SystemWorkspace>();
    env.pgrep = PlatformPaths::current().pgrep;
    env.ownProcessIdentifier = QCoreApplication::applicationPid();
    env.effectiveUserId = geteuid();
    env.runPrivileged = [](const std::string& script) {
        return runAsAdministrator(script, PrivilegedRunner::defaultLauncher, geteuid() == 0);
    };
    env.canEjectVolumes = [] { return SystemVolumeEjector::isAvailable(); };
    env.sleep = [](double seconds) {
        std::this_thread::sleep_for(Clock::current().realInterval(
            std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds))));
    };
    return env;
}

Installer::Installer(const QStringList& arguments, Environment environment)
    : m_destinationDir(PlatformPaths::current().applications), m_environment(std::move(environment)) {
    const QStringList options = arguments.first(endOfOptions(arguments, commandLineOptions()));
    const qsizetype dest = options.indexOf(QStringLiteral("--dest"));
    if (dest >= 0 && dest + 1 < options.size()) m_destinationDir = options[dest + 1].toStdString();
    m_launchAfterInstall = !options.contains(QStringLiteral("--no-launch"));
}

CommandLineOptions Installer::commandLineOptions() {
    return {{QStringLiteral("--no-launch")}, {QStringLiteral("--dest")}};
}

QString Installer::usageText() {
    return QStringLiteral("Usage: Install Melko [--dest <folder>] [--no-launch]\n"
                          "\n"
                          "Closes the running copies of Melko, copies the Melko.app this installer carries\n"
                          "into the folder (an older copy there is replaced once the new one is complete)\n"
                          "and starts it.\n"
                          "\n"
                          "Options:\n"
                          "  --dest <folder>  Install into <folder> instead of %1.\n"
                          "  --no-launch      Do not start Melko afterwards; without a display the\n"
                          "                   install then runs without a window.\n"
                          "  -h, --help       Show this text and exit.\n"
                          "  --               End the options: what follows is not read as one.\n"
                          "\n"
                          "Qt's own options (-platform <name>, -display <display>, ...) are taken too.\n")
        .arg(QString::fromStdString(PlatformPaths::current().applications));
}

std::optional<std::string> Installer::commandLineProblem(const QStringList& arguments) {
    const CommandLineOptions options = commandLineOptions();
    const QStringList given = arguments.first(endOfOptions(arguments, options));
    const qsizetype dest = given.indexOf(QStringLiteral("--dest"));
    // Two folders: whichever were taken, the other would be dropped without a word.
    if (given.count(QStringLiteral("--dest")) > 1)
        return std::string("--dest was given more than once; give the one folder to install into");
    if (dest >= 0) {
        const QString value = dest + 1 < arguments.size() ? arguments[dest + 1] : QString();
        if (dest + 1 >= arguments.size()) return std::string("--dest needs a folder to install into; none was given");
        if (value.isEmpty()) return std::string("--dest needs a folder to install into; it was given an empty name");
        // Taken as the folder, an option would be dropped without a word.
        if (value.startsWith(QLatin1Char('-')))
            return QStringLiteral("--dest needs a folder to install into; \"%1\" is an option (write ./%1 for a "
                                  "folder of that name)")
                .arg(value)
                .toStdString();
    }
    if (const QStringList operands = operandsOf(arguments, options); !operands.isEmpty())
        return QStringLiteral("unexpected argument \"%1\"; the folder to install into follows --dest")
            .arg(operands.front())
            .toStdString();
    return std::nullopt;
}

std::optional<std::string> Installer::embeddedAppPath() const {
    if (!m_environment.bundlePath) return std::nullopt;
    const std::string path = *m_environment.bundlePath + "/Contents/Resources/Melko.app";
    if (!installer::exists(path)) return std::nullopt;
    return path;
}

std::string Installer::destinationFolder() const {
    return QDir::cleanPath(QDir::current().absoluteFilePath(QString::fromStdString(m_destinationDir))).toStdString();
}

std::string Installer::destinationPath() const {
    const std::string folder = destinationFolder();
    return (folder == "/" ? std::string() : folder) + "/Melko.app";
}

std::optional<std::string> Installer::namedDestination() const {
    const std::string folder = destinationFolder();
    if (folder == QDir::cleanPath(QString::fromStdString(PlatformPaths::current().applications)).toStdString())
        return std::nullopt;
    return folder;
}

std::optional<std::string> Installer::installerVolumePath() const {
    if (!m_environment.bundlePath) return std::nullopt;
    const std::string root = PlatformPaths::current().volumes;
    const std::string& bundle = *m_environment.bundlePath;
    if (!bundle.starts_with(root + "/")) return std::nullopt;
    const QStringList pieces =
        QString::fromStdString(bundle.substr(root.size())).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    return root + "/" + pieces.front().toStdString();
}

std::vector<int> Installer::runningMelkoProcessIdentifiers() const {
    const qint64 self = m_environment.ownProcessIdentifier;
    std::set<int> ids;
    for (const auto& app : m_environment.workspace->runningApplications()) {
        // A copy that has exited is gone, also while its parent (an MCP host, say) has
        // not collected it yet: it holds nothing open and no signal can end it further.
        if (app.processIdentifier == self || app.isTerminated || processHasExited(app.processIdentifier)) continue;
        const bool byIdentifier = app.bundleIdentifier == std::string("app.melko");
        const bool byExecutable = app.executablePath && installer::lastComponent(*app.executablePath) == "Melko";
        if (byIdentifier || byExecutable) ids.insert(static_cast<int>(app.processIdentifier));
    }
    // A process list that never comes back must not hold the installation forever.
    const installer::BlockingResult pgrep =
        installer::runBlocking(QString::fromStdString(m_environment.pgrep),
                               {QStringLiteral("-x"), QStringLiteral("-u"),
                                QString::number(m_environment.effectiveUserId), QStringLiteral("Melko")},
                               processCheckTimeLimit);
    if (!pgrep.started) throw InstallError::processInspectionFailed(pgrep.errorText.toStdString());
    if (pgrep.timedOut) throw InstallError::processInspectionFailed("The process check did not finish in time.");
    const int status = pgrep.crashed ? -1 : pgrep.exitCode;
    if (status == 0) {
        const QString output = QString::fromUtf8(pgrep.standardOutput);
        for (const QString& line : output.split(
                 QRegularExpression(QStringLiteral("[\\n\\r\\v\\f\\x{85}\\x{2028}\\x{2029}]")), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int id = line.toInt(&ok, 10);
            if (!ok || id <= 0 || line.startsWith(QLatin1Char('+')) || line.trimmed() != line) continue;
            // A test run's installer leaves the copies of other tests alone.
            if (id != self && !processIsZombie(id) && m_environment.workspace->belongsToThisRun(id)) ids.insert(id);
        }
    } else if (status != 1) {
        std::string detail = trimmed(pgrep.standardError);
        if (detail.empty()) detail = "The process check failed.";
        throw InstallError::processInspectionFailed(detail);
    }
    return {ids.begin(), ids.end()};
}

bool Installer::waitForProcessesToExit(const std::vector<int>& ids, double timeoutSeconds) const {
    auto allGone = [&] {
        for (int id : ids)
            if (!processHasExited(id)) return false;
        return true;
    };
    Clock& clock = Clock::current();
    const auto deadline =
        clock.now() + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(timeoutSeconds));
    while (clock.now() < deadline) {
        if (allGone()) return true;
        m_environment.sleep(0.1);
    }
    return allGone();
}

void Installer::closeRunningCopies() const {
    auto ids = runningMelkoProcessIdentifiers();
    if (ids.empty()) return;
    for (int id : ids)
        if (!m_environment.workspace->terminate(id)) ::kill(id, SIGTERM);
    waitForProcessesToExit(ids, 2.0);
    ids = runningMelkoProcessIdentifiers();
    if (ids.empty()) return;
    for (int id : ids) {
        m_environment.workspace->forceTerminate(id);
        if (!processHasExited(id)) ::kill(id, SIGKILL);
    }
    waitForProcessesToExit(ids, 1.0);
    ids = runningMelkoProcessIdentifiers();
    if (!ids.empty()) throw InstallError::runningMelkoProcesses(ids);
}

std::string Installer::privilegedScript() const {
    const auto& Q = PrivilegedRunner::quote;
    const std::string pgrep = Q(m_environment.pgrep);
    const std::string find = "pids=$(" + pgrep + " -x -u \"$uid\" " + Q("Melko") + " 2>&1)";
    const std::string bail = "if [ \"$status\" -gt 1 ]; then echo \"$pids\" >&2; exit \"$status\"; fi";
    // pgrep's list as the procedure reads it: a copy that has exited (a zombie) is
    // gone, and a test run keeps to the copies of its own session.
    const std::string processes = Q(PlatformPaths::current().processes);
    std::string keep = "keep() { for p in \"$@\"; do s=$(cat " + processes +
                       "/\"$p\"/stat 2>/dev/null) || continue; s=${s##*) }; case \"$s\" in Z*|X*) continue;; esac; ";
    if (const auto entry = thisRunEnvironmentEntry())
        keep += "tr '\\000' '\\n' < " + processes + "/\"$p\"/environ 2>/dev/null | grep -qxF -- " + Q(*entry) +
                " || continue; ";
    keep += "echo \"$p\"; done; }";
    const std::string filter = "if [ \"$status\" -eq 0 ]; then pids=$(keep $pids); [ -n \"$pids\" ] || status=1; fi";
    std::vector<std::string> lines{
        "uid=" + Q(std::to_string(m_environment.effectiveUserId)),
        keep,
        find,
        "status=$?",
        bail,
        filter,
        "if [ \"$status\" -eq 0 ]; then /bin/kill -TERM $pids 2>/dev/null || true; /bin/sleep 2; fi",
        find,
        "status=$?",
        bail,
        filter,
        "if [ \"$status\" -eq 0 ]; then /bin/kill -KILL $pids 2>/dev/null || true; /bin/sleep 1; fi",
        find,
        "status=$?",
        filter,
        "if [ \"$status\" -eq 0 ]; then echo \"Melko is still running. Quit it and try again.\" >&2; exit 1; fi",
        "if [ \"$status\" -gt 1 ]; then echo \"Could not verify that Melko stopped.\" >&2; exit \"$status\"; fi",
    };
    // The folder is made when the user could not make it (its parent exists: checked
    // before), and goes again when the copy into it fails.
    for (auto& line : installer::stagedReplaceLines(*embeddedAppPath(), destinationPath(), "Contents/Info.plist",
                                                    m_environment.effectiveUserId, true))
        lines.push_back(line);
    std::string script;
    for (const auto& line : lines) {
        if (!script.empty()) script += "; ";
        script += line;
    }
    return script;
}

std::optional<std::string> Installer::destinationFolderProblem() const {
    const QString folder = QString::fromStdString(destinationFolder());
    const QFileInfo info(folder);
    if (info.exists() || info.isSymLink()) {
        if (info.isDir()) return std::nullopt;
        return folder.toStdString() + " is not a folder.";
    }
    const QFileInfo parent(info.absolutePath());
    if (!parent.exists()) return parent.filePath().toStdString() + " does not exist.";
    if (!parent.isDir()) return parent.filePath().toStdString() + " is not a folder.";
    return std::nullopt;
}

namespace {

// A folder where nobody, an administrator neither, makes entries: a read-only file
// system, or one of the kernel's own (the process list, devices, settings).
bool nobodyWritesIn(const QString& path) {
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(path).constData(), &volume) == 0 && (volume.f_flag & ST_RDONLY)) return true;
#ifdef Q_OS_LINUX
    struct statfs system {};
    if (::statfs(QFile::encodeName(path).constData(), &system) != 0) return false;
    static constexpr unsigned long kernelOwn[] = {
        0x9fa0,      // proc
        0x62656572,  // sysfs
        0x1cd1,      // devpts
        0x27e0eb,    // cgroup
        0x63677270,  // cgroup2
        0x64626720,  // debugfs
        0x74726163,  // tracefs
        0x73636673,  // securityfs
        0xcafe4a11,  // bpf
        0x6165676c,  // pstore
        0xde5e81e4,  // efivarfs
        0x62656570,  // configfs
    };
    for (unsigned long type : kernelOwn)
        if (static_cast<unsigned long>(system.f_type) == type) return true;
#endif
    return false;
}

// Why another user controls `folder` itself (followed through links); a folder on
// a read-only disk is written by nobody, whatever its mode.
std::optional<std::string> folderControlled(const QString& folder) {
    const QString why = FolderTrust::refusal(folder, true);
    if (why.isEmpty()) return std::nullopt;
    struct stat entry {};
    if (nobodyWritesIn(folder) && ::stat(QFile::encodeName(folder).constData(), &entry) == 0 &&
        (entry.st_uid == ::geteuid() || entry.st_uid == 0))
        return std::nullopt;
    return why.toStdString();
}

// Why another user controls a folder above the one that takes the copy: one they
// own, or one they may write in without the sticky bit (then they may rename what
// lies in it, and put their own in its place).
std::optional<std::string> ancestorsControlled(const QString& folder) {
    QString level = QFileInfo(folder).canonicalFilePath();
    while (!level.isEmpty() && level != QLatin1String("/")) {
        level = QFileInfo(level).absolutePath();
        struct stat entry {};
        if (::stat(QFile::encodeName(level).constData(), &entry) != 0) break;
        if (entry.st_uid != ::geteuid() && entry.st_uid != 0)
            return (level + QStringLiteral(" belongs to another user (uid ") + QString::number(entry.st_uid) +
                    QLatin1Char(')'))
                .toStdString();
        if (!(entry.st_mode & S_ISVTX) && FolderTrust::othersMayWrite(entry) && !nobodyWritesIn(level))
            return (level + QStringLiteral(" may be written by other users (mode ") +
                    FolderTrust::modeText(entry.st_mode) + QLatin1Char(')'))
                .toStdString();
    }
    return std::nullopt;
}

std::string controlledText(const std::string& why) {
    return why + ": Melko is not installed where another user controls what runs.";
}

}  // namespace

std::optional<std::string> Installer::destinationTrustProblem() const {
    const QString folder = QString::fromStdString(destinationFolder());
    const QFileInfo info(folder);
    // The folder that is there takes the copy; else its parent, which the new one is made in.
    const QString taking = info.exists() ? folder : info.absolutePath();
    if (auto why = folderControlled(taking)) return controlledText(*why);
    if (auto why = ancestorsControlled(taking)) return controlledText(*why);
    return std::nullopt;
}

std::optional<std::string> Installer::ownFolderClosed() const {
    const std::string folder = destinationFolder();
    const std::string where = installer::exists(folder) ? folder : installer::parentFolder(folder);
    struct stat entry {};
    if (::stat(where.c_str(), &entry) != 0 || entry.st_uid != ::geteuid() || !S_ISDIR(entry.st_mode))
        return std::nullopt;
    if (::access(where.c_str(), W_OK | X_OK) == 0 || (errno != EACCES && errno != EPERM)) return std::nullopt;
    return QStringLiteral("%1 is your own folder, but it is not writable (mode %2): make it writable, or install "
                          "into another folder.")
        .arg(QString::fromStdString(where))
        .arg(QString::number(entry.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')))
        .toStdString();
}

bool Installer::rightsWouldHelp(const std::string& source) const {
    const std::string folder = destinationFolder();
    // Refused for want of rights; a read-only disk or a missing entry is another matter.
    const auto closed = [](const QString& path, int mode) {
        return ::access(QFile::encodeName(path).constData(), mode) != 0 && (errno == EACCES || errno == EPERM);
    };
    const QString where = QString::fromStdString(installer::exists(folder) ? folder : installer::parentFolder(folder));
    // The user's own folder is theirs to open; where nobody may write, rights change nothing.
    if (nobodyWritesIn(where) || ownFolderClosed()) return false;
    if (closed(where, W_OK | X_OK)) return true;
    // Another user's entry in the application's place in a sticky folder is theirs
    // to move: the copy says so, and rights are not asked to override them.
    if (closed(QString::fromStdString(source), R_OK | X_OK)) return true;
    QDirIterator it(QString::fromStdString(source),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) continue;
        if (closed(path, info.isDir() ? R_OK | X_OK : R_OK)) return true;
    }
    return false;
}

std::optional<std::string> Installer::install() const {
    const auto source = embeddedAppPath();
    if (!source) throw InstallError::embeddedAppMissing();
    const std::optional<std::string> where = namedDestination();
    // An empty name is no folder: it would put the application at the file system's root.
    if (m_destinationDir.empty()) throw InstallError::copyFailed("No folder to install into was given.", where);
    closeRunningCopies();
    // A carried app without its Info.plist is incomplete: the installed one stays.
    if (!installer::exists(*source + "/Contents/Info.plist"))
        throw InstallError::copyFailed("The copy appeared to succeed but the app is incomplete.", where);
    // A link that points outside the carried app would point into this disk once
    // installed; refused here, before the administrator copy could keep it.
    if (auto link = installer::linkLeaving(*source)) throw InstallError::copyFailed(*link, where);
    // Only the folder itself is made: a parent that is missing is more likely a
    // mistyped name than a place to build.
    if (auto problem = destinationFolderProblem()) throw InstallError::copyFailed(*problem, where);
    const std::string folder = destinationFolder();
    const bool existed = installer::exists(folder);
    if (auto problem = destinationTrustProblem()) throw InstallError::copyFailed(*problem, where);
    if (m_environment.folderChecked) m_environment.folderChecked();
    std::string fileError;
    std::vector<installer::Leftover> leftovers;
    bool copied = false;
    bool made = false;
    if (!existed) {
        if (::mkdir(folder.c_str(), 0755) == 0) {
            made = true;
        } else if (errno == EROFS) {
            fileError = installer::parentFolder(folder) + " is on a read-only disk.";
        } else if (errno == EEXIST) {
            // Made by someone else since the check: it is checked as any folder there is.
            if (auto why = folderControlled(QString::fromStdString(folder)))
                throw InstallError::copyFailed(
                    controlledText(*why + ", made there while the installer was checking it"), where);
        } else {
            fileError = folder + " could not be made: " + std::strerror(errno) + ".";
        }
    }
    if (fileError.empty())
        copied = installer::replaceWithCopy(*source, destinationPath(), "Contents/Info.plist", &fileError, &leftovers);
    if (!copied) {
        // A folder made for this copy goes with it (the administrator's script makes its own).
        const auto unmake = [&] {
            if (made) ::rmdir(folder.c_str());
        };
        // Rights are asked for only where they would let the copy through.
        if (!rightsWouldHelp(*source)) {
            unmake();
            throw InstallError::copyFailed(ownFolderClosed().value_or(fileError), where);
        }
        unmake();
        if (auto error = m_environment.runPrivileged(privilegedScript()))
            throw InstallError::copyFailed(error->empty() ? fileError : *error, where);
    }
    if (!installer::exists(destinationPath() + "/Contents/Info.plist"))
        throw InstallError::copyFailed("The copy appeared to succeed but the app is incomplete.", where);
    if (leftovers.empty()) return std::nullopt;
    std::string list;
    std::string theirs;
    std::size_t own = 0;
    for (const auto& leftover : leftovers) {
        std::string& to = leftover.anotherUsers ? theirs : list;
        if (!to.empty()) to += ", ";
        to += leftover.path + " (" + leftover.reason + ")";
        own += leftover.anotherUsers ? 0 : 1;
    }
    std::string note;
    if (!theirs.empty())
        note = "Melko was installed. What stood in its place was set aside, not removed: " + theirs + ".";
    if (own == 0) return note;
    if (!note.empty()) note += " ";
    return note +
           (own == 1 ? "Melko was installed, but its previous copy could not be removed: "
                     : "Melko was installed, but its previous copies could not be removed: ") +
           list + ". The next install tries again; you can also delete " + (own == 1 ? "it" : "them") + " yourself.";
}

std::optional<std::string> Installer::runAsAdministrator(const std::string& script, const std::string& launcher,
                                                         bool elevated) {
    QString program = QStringLiteral("/bin/bash");
    QStringList arguments{QStringLiteral("-c"), QString::fromStdString(script)};
    if (!elevated) {
        arguments.prepend(program);
        program = QString::fromStdString(launcher);
    }
    // Bounded generously: the time includes the user reading the password prompt.
    const installer::BlockingResult process = installer::runBlocking(program, arguments, administratorTimeLimit);
    if (!process.started) {
        const std::string error = process.errorText.toStdString();
        if (elevated) return error;
        return PrivilegedRunner::launcherUnavailableMessage(launcher, error);
    }
    if (process.timedOut) return std::string("The administrator step did not finish in time.");
    if (!process.crashed && process.exitCode == 0) return std::nullopt;
    if (!elevated && !process.crashed && process.exitCode == SystemPrivilegedRunner::dismissedStatus)
        return std::string("User canceled.");
    std::string message = trimmed(process.standardError);
    if (message.empty()) message = trimmed(process.standardOutput);
    return message;
}

QStringList Installer::launchArguments() const {
    if (auto volume = installerVolumePath())
        return {QStringLiteral("--eject-installer-volume"), QString::fromStdString(*volume)};
    return {};
}

bool Installer::ejectsInstallerVolume() const {
    return installerVolumePath() && m_environment.canEjectVolumes && m_environment.canEjectVolumes();
}

std::optional<std::string> Installer::launchInstalledApp() const {
    return m_environment.workspace->openApplication(destinationPath(), launchArguments(), true);
}

}  // namespace melko
