#pragma once
// The installer's one window: icon, title, status line and a progress bar; runs
// the procedure in the background and ends the program by itself.

#include <memory>

#include <QFutureWatcher>
#include <QWidget>

#include "Installer/Installer.h"

class QLabel;
class QMessageBox;
class QProgressBar;

namespace melko {

class InstallerWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 460;
    static constexpr int height = 220;

    explicit InstallerWindow(Installer installer, QWidget* parent = nullptr);

    // Starts the procedure on a background thread.
    void runInstall();

    QString statusText() const;
    bool progressRunning() const;
    // The failure alert while it is shown.
    QMessageBox* alert() const { return m_alert; }

Q_SIGNALS:
    // The program should end now.
    void finished();

private:
    void installDidSucceed();
    void fail(const QString& description);
    void stopProgress();

    Installer m_installer;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_status;
    QProgressBar* m_progress;
    QMessageBox* m_alert = nullptr;
    QFutureWatcher<QString> m_watcher;
};

}  // namespace melko
