#pragma once
// What the window layer does not cover itself: the launch registration, Live Sets
// that the system or another program asks the application to open (held until the
// main view is ready), and the quit sequence. Main thread only.

#include <functional>
#include <memory>

#include <QFuture>
#include <QObject>
#include <QStringList>

namespace melko {

class LaunchRegistration;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    // Waits for the launch registration, when it still runs.
    ~AppDelegate() override;

    // Live Sets received before the main view was ready.
    const QStringList& pendingALSFiles() const { return m_pendingALSFiles; }
    QStringList takePendingALSFiles();

    std::function<void(const QStringList&)> onFilesReceived;
    std::function<void()> onAppWillTerminate;

    // Registers the running application on a worker thread: its files (a desktop
    // entry, icons) are written while the window comes up, not before it shows.
    void applicationDidFinishLaunching(std::shared_ptr<LaunchRegistration> registration);
    void applicationWillTerminate();
    // Files to open: only existing Live Sets pass (see liveSetsAmong()).
    void openFiles(const QStringList& paths);

    // The paths that name an existing regular file ending in ".als" in any case,
    // hold no line break and came as valid text, in their order.
    static QStringList liveSetsAmong(const QStringList& paths);

private:
    QStringList m_pendingALSFiles;
    QFuture<void> m_registration;
};

}  // namespace melko
