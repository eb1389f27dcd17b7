/*
 * Reads running processes from the Linux process table, and starts or signals programs. A scan
 * takes the table's folder from PlatformPaths, reads the small files of a process there through
 * ProcessFiles, and asks Bundles which bundle surrounds its executable. In a test run, a marker
 * taken from the environment narrows the listing to processes that carry the same entry; without a
 * marker that filter is off. Starting a program goes through DetachedLaunch or SystemFileOpener,
 * with failures handed back as text.
 */
#include "Platform/Workspace.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "Platform/Automation/X11Screen.h"
#include "Platform/Bundles.h"
#include "Platform/DetachedLaunch.h"
#include "Platform/FileOpener.h"
#include "Platform/PlatformPaths.h"
#include "Platform/ProcessFiles.h"
#include "Support/TestHost.h"

namespace melko {

namespace {

// One flag for the whole process, set by noteActivated(). It counts only while X11 names no active
// process, and is atomic so that setting and reading it need no lock.
std::atomic<bool> g_activated{false};

// None when the file cannot be opened, as when the process ended after its folder was listed.
std::optional<std::string> processName(const QString& processFolder) {
    QFile comm(processFolder + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly)) return std::nullopt;
    return ProcessFiles::nameOf(comm.read(ProcessFiles::commBytes));
}

// A test run (the test host, or a program a test started, which carries the test's
// switch) counts only the processes of its own session, those started with its
// runtime folder: another test's Live is not its Live. Every other run sees all of
// this user's processes.
std::optional<QByteArray> sessionMarker() {
    // None means "do not filter", so callers must accept every process then, not reject it.
    const std::optional<std::string> entry = thisRunEnvironmentEntry();
    if (!entry) return std::nullopt;
    return QByteArray::fromStdString(*entry);
}

// Linux shows the environment a process was started with, so variables it changes later do not
// appear here. A file that cannot be read counts as outside the session.
bool startedInSession(const QString& processFolder, const QByteArray& marker) {
    QFile environ(processFolder + QStringLiteral("/environ"));
    if (!environ.open(QIODevice::ReadOnly)) return false;
    return ProcessFiles::holdsEntry(environ.read(ProcessFiles::environBytes), marker);
}

// The range check matters: kill() takes 0 as the caller's own process group and -1 as every
// process it may signal. The upper bound keeps the cast from naming another process: with a 32-bit
// pid_t, 4294967297 would become 1. True means the signal was accepted, not that the process has
// ended.
bool sendSignal(qint64 pid, int signal) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

}  // namespace

// An empty variable counts as unset. A test run with neither variable has no marker, and so sees
// all of the user's processes.
std::optional<std::string> thisRunEnvironmentEntry() {
    if (!testOwnProcessesOnly()) return std::nullopt;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return "XDG_RUNTIME_DIR=" + runtime.toStdString();
    // Without one, the run's own temporary folder tells its processes apart.
    const QByteArray temporary = qgetenv("TMPDIR");
    if (!temporary.isEmpty()) return "TMPDIR=" + temporary.toStdString();
    return std::nullopt;
}

// False also when the stat file cannot be read, so false alone does not prove that the process
// runs; processHasExited() adds that check.
bool processIsZombie(qint64 pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    QFile stat(QString::fromStdString(PlatformPaths::current().processes) + QStringLiteral("/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const std::optional<char> state = ProcessFiles::stateOf(stat.read(ProcessFiles::statBytes));
    return state == 'Z' || state == 'X';
}

// Ids outside the range of pid_t cannot name a process and count as ended. The second missing()
// covers a process collected after the first one: its stat file is gone, so processIsZombie() says
// false, and only another look finds the id missing.
bool processHasExited(qint64 pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;
    // Signal 0 tests for existence and delivers nothing. Only ESRCH means gone: EPERM comes from a
    // live process that this user may not signal.
    const auto missing = [pid] { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; };
    return missing() || processIsZombie(pid) || missing();
}

bool Workspace::isProcessRunning(qint64 pid) const {
    return !processHasExited(pid);
}

bool Workspace::belongsToThisRun(qint64) const {
    return true;
}

// None is success. For /tmp/a.als the text is "Could not open a.als." when open() gives no reason,
// and "Could not open a.als: <reason>" when it does.
std::optional<std::string> Workspace::openFile(const std::string& path) {
    const QString file = QString::fromStdString(path);
    std::string why;
    if (open(QUrl::fromLocalFile(file), &why)) return std::nullopt;
    std::string text = "Could not open " + QFileInfo(file).fileName().toStdString();
    return why.empty() ? text + "." : text + ": " + why;
}

// A bare path such as "song.als" has no scheme and is refused; local files must come as file URLs,
// as openFile() builds them.
bool Workspace::open(const QUrl& url, std::string* error) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        if (error) *error = "not an address that can be opened";
        return false;
    }
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    // A desktop entry is started, not shown in an editor.
    if (url.isLocalFile() && target.endsWith(QStringLiteral(".desktop"))) {
        // Without gio the entry falls through to the general opener below. When gio is there but
        // cannot be started, its error is final and no second opener is tried.
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (!gio.isEmpty()) {
            QString why;
            if (DetachedLaunch::start(gio, {QStringLiteral("launch"), target}, nullptr, &why)) return true;
            if (error) *error = why.toStdString();
            return false;
        }
    }
    return SystemFileOpener().open(target.toStdString(), error);
}

// Without a session marker each id is accepted, even one that no longer exists. With one, this
// process is accepted unread, and an id whose environ cannot be read is refused.
bool SystemWorkspace::belongsToThisRun(qint64 pid) const {
    const std::optional<QByteArray> session = sessionMarker();
    if (!session || pid == QCoreApplication::applicationPid()) return true;
    const QString table = QString::fromStdString(PlatformPaths::current().processes);
    return startedInSession(table + QStringLiteral("/%1").arg(pid), *session);
}

// User, session and active process are read once before the loop, so that all entries are judged
// by the same values. Processes may end during the scan; the reads below then yield empty values.
std::vector<RunningApplication> SystemWorkspace::runningApplications() const {
    const PlatformPaths paths = PlatformPaths::current();
    const QDir table(QString::fromStdString(paths.processes));
    const uint me = geteuid();
    const qint64 self = QCoreApplication::applicationPid();
    const std::optional<QByteArray> session = sessionMarker();
    // The frontmost process: the active window's where the X display announces one,
    // else this process once it has marked itself activated.
    std::optional<qint64> active = x11ActiveProcessIdentifier();
    if (!active && g_activated.load()) active = self;
    std::vector<RunningApplication> result;
    for (const QString& entry : table.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        bool ok = false;
        // The table also holds folders that are not processes; their names are not numbers and
        // fail here.
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid <= 0) continue;
        const QString folder = table.filePath(entry);
        if (QFileInfo(folder).ownerId() != me) continue;
        // This process is exempt from the marker, since its own variables may have changed after
        // its start.
        if (session && pid != self && !startedInSession(folder, *session)) continue;
        if (processIsZombie(pid)) continue;
        RunningApplication app;
        app.processIdentifier = pid;
        // With no active process known, the empty optional equals no pid and each entry stays
        // inactive.
        app.isActive = active == pid;
        // Empty when the link cannot be read; the entry is still listed, without path or bundle.
        const QString exe = QFileInfo(folder + QStringLiteral("/exe")).symLinkTarget();
        if (!exe.isEmpty()) app.executablePath = exe.toStdString();
        if (app.executablePath) {
            if (auto bundle = Bundles::bundleAroundExecutable(*app.executablePath)) {
                const BundleInfo info = Bundles::info(*bundle);
                app.bundlePath = bundle;
                app.bundleIdentifier = info.identifier;
                app.localizedName = info.name;
            }
        }
        // Covers programs outside a bundle as well as bundles that give no name.
        if (!app.localizedName) app.localizedName = processName(folder);
        result.push_back(std::move(app));
    }
    return result;
}

// When several bundles share the identifier, the first wins: the system folder before the user's,
// and by name within each.
std::optional<std::string> SystemWorkspace::applicationForBundleIdentifier(const std::string& identifier) const {
    const PlatformPaths paths = PlatformPaths::current();
    for (const std::string& folder : {paths.applications, paths.userApplications}) {
        const QDir dir(QString::fromStdString(folder));
        for (const QString& entry : dir.entryList({QStringLiteral("*.app")}, QDir::Dirs, QDir::Name)) {
            const std::string bundle = dir.filePath(entry).toStdString();
            if (Bundles::info(bundle).identifier == identifier) return bundle;
        }
    }
    return std::nullopt;
}

std::optional<std::string> SystemWorkspace::applicationToOpenFile(const std::string&) const {
    return std::nullopt;
}

std::optional<std::string> SystemWorkspace::defaultApplicationForContentType(const std::string&) const {
    return std::nullopt;
}

// Order is kept, and a bundle registered twice is listed twice.
void SystemWorkspace::registerApplication(const std::string& bundlePath) {
    std::lock_guard guard(m_lock);
    m_registered.push_back(bundlePath);
}

// Returns a copy made under the lock, so the caller can walk it while others register.
std::vector<std::string> SystemWorkspace::registeredApplications() const {
    std::lock_guard guard(m_lock);
    return m_registered;
}

// A bundle that names no executable is taken to have one called like itself: /opt/Foo.app then
// starts /opt/Foo.app/Contents/MacOS/Foo. None means the program was started, not that it is
// ready.
std::optional<std::string> SystemWorkspace::openApplication(const std::string& bundlePath, const QStringList& arguments,
                                                            bool) {
    if (!QFileInfo(QString::fromStdString(bundlePath)).isDir())
        return "The application \"" + Bundles::nameWithoutAppExtension(bundlePath) + "\" could not be found.";
    const BundleInfo info = Bundles::info(bundlePath);
    std::string executable = info.executable.value_or(Bundles::nameWithoutAppExtension(bundlePath));
    const QString program = QString::fromStdString(bundlePath + "/Contents/MacOS/" + executable);
    if (!QFileInfo(program).isExecutable())
        return "The application \"" + Bundles::nameWithoutAppExtension(bundlePath) + "\" cannot be opened.";
    QString error;
    if (!DetachedLaunch::start(program, arguments, nullptr, &error)) return error.toStdString();
    return std::nullopt;
}

// A process may handle or ignore SIGTERM, so ask isProcessRunning() whether it has really ended.
bool SystemWorkspace::terminate(qint64 processIdentifier) {
    return sendSignal(processIdentifier, SIGTERM);
}

// SIGKILL cannot be caught, so the process gets no chance to save or tidy up.
bool SystemWorkspace::forceTerminate(qint64 processIdentifier) {
    return sendSignal(processIdentifier, SIGKILL);
}

void SystemWorkspace::noteActivated() {
    g_activated.store(true);
}

}  // namespace melko
