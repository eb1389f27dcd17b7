#pragma once
// The running applications and the installed ones, as NSWorkspace sees them.
// SystemWorkspace reads the process table on Linux: this user's processes, those
// whose executable lies in X.app/Contents/MacOS/ carrying that bundle's identity;
// the active one is the process of the X display's active window. A process that
// has exited (a zombie not yet collected) is no running application.
// Live-Set handlers and Launch Services do not exist there (none, and a recorded
// no-op). Tests give their own Workspace.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <QUrl>

namespace melko {

struct RunningApplication {
    qint64 processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundlePath;
    std::optional<std::string> executablePath;
    bool isActive = false;
    bool isTerminated = false;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // The installed application with this bundle identifier, or none.
    virtual std::optional<std::string> applicationForBundleIdentifier(const std::string& identifier) const = 0;
    // The application that would open this document, or none.
    virtual std::optional<std::string> applicationToOpenFile(const std::string& path) const = 0;
    // The default application for a content type, or none.
    virtual std::optional<std::string> defaultApplicationForContentType(const std::string& type) const = 0;
    // Registers a bundle with the system's application database.
    virtual void registerApplication(const std::string& bundlePath) = 0;
    // Starts the bundle's executable, detached, with these arguments; an error text on failure.
    virtual std::optional<std::string> openApplication(const std::string& bundlePath, const QStringList& arguments,
                                                       bool activate) = 0;
    // The ordinary quit request, and the forced one.
    virtual bool terminate(qint64 processIdentifier) = 0;
    virtual bool forceTerminate(qint64 processIdentifier) = 0;
    // Opens a web page, a document in the application that handles its type, or an
    // application (a bundle, or a desktop entry here), not waiting for it; false when
    // no opener could be started, with the reason in `error` when given.
    virtual bool open(const QUrl& url, std::string* error = nullptr);
    // Opens a file as open() does; none, or what the user is told when nothing
    // could be started: "Could not open <file name>: <why>".
    std::optional<std::string> openFile(const std::string& path);
    // Whether the process still runs; cheap enough to ask on the main thread. An id
    // that no longer exists, or whose process has exited and waits only to be
    // collected by its parent, counts as ended.
    virtual bool isProcessRunning(qint64 processIdentifier) const;
    // Whether a process of this user that another source named (a process tool)
    // belongs to this run as runningApplications() sees it: a test run keeps to
    // the processes of its own session.
    virtual bool belongsToThisRun(qint64 processIdentifier) const;
};

// Whether the process has exited and waits only for its parent to collect it (a
// zombie, state Z in the process table): it keeps its id, and signals still reach
// it, but it runs no more and holds nothing open.
bool processIsZombie(qint64 processIdentifier);
// Whether a process is gone or has exited (a zombie). Its parent may collect it
// between the looks: one gone by then counts as gone, not as running.
bool processHasExited(qint64 processIdentifier);

// When this run keeps to the processes of its own session (a test run, see
// testOwnProcessesOnly()): the environment entry its processes carry,
// "XDG_RUNTIME_DIR=<folder>", or without that "TMPDIR=<folder>". None in an
// ordinary run, which sees every process of its user.
std::optional<std::string> thisRunEnvironmentEntry();

class SystemWorkspace : public Workspace {
public:
    std::vector<RunningApplication> runningApplications() const override;
    std::optional<std::string> applicationForBundleIdentifier(const std::string& identifier) const override;
    std::optional<std::string> applicationToOpenFile(const std::string& path) const override;
    std::optional<std::string> defaultApplicationForContentType(const std::string& type) const override;
    void registerApplication(const std::string& bundlePath) override;
    std::optional<std::string> openApplication(const std::string& bundlePath, const QStringList& arguments,
                                               bool activate) override;
    bool terminate(qint64 processIdentifier) override;
    bool forceTerminate(qint64 processIdentifier) override;
    bool belongsToThisRun(qint64 processIdentifier) const override;

    // Bundles handed to registerApplication (it does nothing else here).
    std::vector<std::string> registeredApplications() const;

    // Marks this process as the frontmost one while the X display announces no
    // active window (or there is no display).
    static void noteActivated();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_registered;
};

}  // namespace melko
